#include "db/ssh_tunnel/ssh_forward.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/log.hpp"
#include "db/ssh_tunnel/ssh_session.hpp"

namespace quorvel::db {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCopyBuffer = 8 * 1024;
constexpr auto kKeepAliveInterval = std::chrono::seconds(30);
constexpr int kMaxUnansweredKeepAlives = 3;
constexpr auto kIdleWait = std::chrono::milliseconds(1000);

// A session as the I/O thread runs it: registered with the thread's event
// loop while connected, with its keep-alive count.
struct LiveSession {
  LiveSession(std::shared_ptr<SshSession> established, ssh_event loop) : session(std::move(established)), event(loop) {
    ssh_set_blocking(session->handle(), 0);
    registered = ssh_event_add_session(event, session->handle()) == SSH_OK;
    next_keepalive = Clock::now() + kKeepAliveInterval;
  }
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;
  ~LiveSession() { unregister(); }

  void unregister() {
    if (registered) ssh_event_remove_session(event, session->handle());
    registered = false;
  }

  void heard_from() {
    next_keepalive = Clock::now() + kKeepAliveInterval;
    unanswered = 0;
  }

  std::shared_ptr<SshSession> session;
  ssh_event event;
  bool registered = false;
  Clock::time_point next_keepalive{};
  int unanswered = 0;
};

struct Buffer {
  std::array<char, kCopyBuffer> bytes{};
  std::size_t begin = 0;
  std::size_t end = 0;
  bool empty() const { return begin == end; }
  std::size_t size() const { return end - begin; }
  void consume(std::size_t count) {
    begin += count;
    if (begin == end) begin = end = 0;
  }
};

// One accepted local connection and its channel.
struct Forward {
  explicit Forward(int fd) : local_fd(fd) {}
  Forward(const Forward&) = delete;
  Forward& operator=(const Forward&) = delete;
  ~Forward() {
    free_channel();
    if (local_fd >= 0) ::close(local_fd);
  }
  // A channel the server never opened (refused, or still unanswered) has no
  // number on the server's side: closing it would send end-of-data and close
  // for a channel the server does not know, and sshd ends the whole session
  // for that. Such a channel is only freed.
  void free_channel() {
    if (channel != nullptr) {
      if (ssh_channel_is_open(channel)) ssh_channel_close(channel);
      ssh_channel_free(channel);
    }
    channel = nullptr;
  }

  int local_fd = -1;
  std::shared_ptr<LiveSession> session{};  // released after the channel (see free_channel)
  ssh_channel channel = nullptr;
  bool copying = false;
  bool reconnect_tried = false;
  Clock::time_point open_deadline{};
  Buffer to_local{};
  Buffer to_channel{};
  bool local_eof = false;    // the local side finished sending
  bool eof_sent = false;     // ... and the channel was told
  bool channel_eof = false;  // the channel finished sending
  bool local_shut = false;   // ... and the local side was told
  bool done = false;
};

int ready_callback(socket_t fd, int revents, void* userdata) {
  (*static_cast<std::unordered_map<int, int>*>(userdata))[fd] |= revents;
  return 0;
}

}  // namespace

struct SshTunnel::Impl {
  Impl(TunnelSettings tunnel_settings, int listener_fd, std::uint16_t port)
      : settings(std::move(tunnel_settings)), listener(listener_fd), local_port(port) {}

  ~Impl() {
    forwards.clear();
    current.reset();
    if (event != nullptr) ssh_event_free(event);
    if (listener >= 0) ::close(listener);
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }

  void record(core::AppError error) {
    std::lock_guard lock(error_mutex);
    last_error = std::move(error);
  }

  void run();
  void wait_for_events(std::chrono::milliseconds timeout);
  void accept_connections();
  void begin_open(Forward& forward);
  void continue_open(Forward& forward);
  void refused(Forward& forward, const std::string& reason);
  void reconnect_and_retry(Forward& forward, const std::string& reason);
  void copy(Forward& forward);
  void copy_channel_to_client(Forward& forward);
  void copy_client_to_channel(Forward& forward);
  void keep_alive();

  const TunnelSettings settings;
  int listener = -1;
  const std::uint16_t local_port;
  int wake_read = -1;
  int wake_write = -1;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint32_t> sessions_established{1};
  mutable std::mutex error_mutex;
  std::optional<core::AppError> last_error{};  // guarded by error_mutex
  std::thread io_thread{};

  // Owned by the I/O thread once it runs.
  ssh_event event = nullptr;
  std::shared_ptr<LiveSession> current{};
  std::list<Forward> forwards{};
  std::unordered_map<int, int> ready{};
  bool progressed = false;
};

void SshTunnel::Impl::run() {
  while (!stopping.load()) {
    const auto timeout = progressed ? std::chrono::milliseconds(0) : kIdleWait;
    progressed = false;
    wait_for_events(timeout);
    if (stopping.load()) break;
    if (listener >= 0 && ready.contains(listener)) accept_connections();
    for (Forward& forward : forwards) {
      if (forward.done) continue;
      if (!forward.copying) {
        continue_open(forward);
      } else {
        copy(forward);
      }
    }
    forwards.remove_if([](const Forward& forward) { return forward.done; });
    keep_alive();
  }
}

void SshTunnel::Impl::wait_for_events(std::chrono::milliseconds timeout) {
  ready.clear();
  std::vector<int> watched{wake_read};
  if (listener >= 0) watched.push_back(listener);
  ssh_event_add_fd(event, wake_read, POLLIN, ready_callback, &ready);
  if (listener >= 0) ssh_event_add_fd(event, listener, POLLIN, ready_callback, &ready);
  for (const Forward& forward : forwards) {
    if (!forward.copying || forward.done) continue;
    short events = 0;
    if (forward.to_channel.empty() && !forward.local_eof) events |= POLLIN;
    if (!forward.to_local.empty()) events |= POLLOUT;
    if (events == 0) continue;
    ssh_event_add_fd(event, forward.local_fd, events, ready_callback, &ready);
    watched.push_back(forward.local_fd);
  }
  // Waiting channel opens are answered through the session sockets, which
  // the event watches too; the wait is bounded so their deadlines are seen.
  if (ssh_event_dopoll(event, static_cast<int>(timeout.count())) == SSH_ERROR) {
    // A session whose socket failed stays out of the loop until a
    // reconnection replaces it; the loop itself carries on.
    if (current && current->registered && !current->session->is_connected()) current->unregister();
    for (Forward& forward : forwards) {
      if (forward.session && forward.session->registered && !forward.session->session->is_connected()) {
        forward.session->unregister();
      }
    }
  }
  for (int fd : watched) ssh_event_remove_fd(event, fd);
  if (ready.contains(wake_read)) {
    char drained[64];
    while (::read(wake_read, drained, sizeof drained) > 0) {
    }
  }
}

void SshTunnel::Impl::accept_connections() {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
      // An accept error ends accepting; forwarded connections carry on.
      core::log_line("ssh", fmt::format("tunnel listener on port {} stopped: {}", local_port, std::strerror(errno)));
      ::close(listener);
      listener = -1;
      return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Forward& forward = forwards.emplace_back(fd);
    begin_open(forward);
    progressed = true;
  }
}

void SshTunnel::Impl::begin_open(Forward& forward) {
  forward.session = current;
  if (!current || !current->session->is_connected()) {
    reconnect_and_retry(forward, "the SSH session has ended");
    return;
  }
  forward.channel = ssh_channel_new(current->session->handle());
  if (forward.channel == nullptr) {
    reconnect_and_retry(forward, current->session->last_error());
    return;
  }
  forward.open_deadline = Clock::now() + settings.connect_timeout;
  continue_open(forward);
}

void SshTunnel::Impl::continue_open(Forward& forward) {
  SshSession& session = *forward.session->session;
  const int rc = ssh_channel_open_forward(forward.channel, settings.target_host.c_str(), settings.target_port,
                                          "127.0.0.1", 0);
  if (rc == SSH_OK) {
    forward.copying = true;
    progressed = true;
  } else if (rc == SSH_AGAIN) {
    if (Clock::now() >= forward.open_deadline) {
      reconnect_and_retry(forward, "the server did not answer the channel request");
    }
  } else if (ssh_get_error_code(session.handle()) == SSH_REQUEST_DENIED && session.is_connected()) {
    // The server answered the request with a refusal: the session is sound,
    // and a new login would be refused the same way.
    refused(forward, session.last_error());
  } else {
    reconnect_and_retry(forward, session.last_error());
  }
}

void SshTunnel::Impl::refused(Forward& forward, const std::string& reason) {
  forward.free_channel();
  record(core::AppError::ssh(fmt::format(
      "The SSH server refused to forward to {}:{} ({}). Check that it allows TCP forwarding "
      "(AllowTcpForwarding) and can reach that host.",
      settings.target_host, settings.target_port, reason)));
  forward.done = true;
}

void SshTunnel::Impl::reconnect_and_retry(Forward& forward, const std::string& reason) {
  if (forward.reconnect_tried) {
    refused(forward, reason);
    return;
  }
  forward.free_channel();
  forward.reconnect_tried = true;
  // Only the first connection to find this session broken reconnects; the
  // others find the new session in place.
  if (forward.session == current) {
    try {
      current = std::make_shared<LiveSession>(ssh_tunnel_establish(settings), event);
      sessions_established.fetch_add(1);
      core::log_line("ssh", fmt::format("tunnel on port {} reconnected to {}:{}", local_port, settings.ssh_host,
                                        settings.ssh_port));
    } catch (const core::AppError& error) {
      record(error);
      forward.done = true;
      return;
    }
  }
  begin_open(forward);
}

void SshTunnel::Impl::copy(Forward& forward) {
  copy_channel_to_client(forward);
  if (forward.done) return;
  copy_client_to_channel(forward);
  if (forward.done) return;
  // Both directions ended, or the server closed the channel and everything
  // it sent was delivered.
  if (forward.local_shut && (forward.eof_sent || ssh_channel_is_closed(forward.channel))) forward.done = true;
}

void SshTunnel::Impl::copy_channel_to_client(Forward& forward) {
  ssh_channel channel = forward.channel;
  if (forward.to_local.empty() && !forward.channel_eof) {
    const int count = ssh_channel_read_nonblocking(channel, forward.to_local.bytes.data(), kCopyBuffer, 0);
    if (count > 0) {
      forward.to_local.end = static_cast<std::size_t>(count);
      forward.session->heard_from();
      progressed = true;
    } else if (count == SSH_EOF || (count == 0 && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)))) {
      forward.channel_eof = true;
    } else if (count < 0) {
      forward.done = true;
      return;
    }
  }
  if (!forward.to_local.empty()) {
    const ssize_t sent = ::send(forward.local_fd, forward.to_local.bytes.data() + forward.to_local.begin,
                                forward.to_local.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      forward.to_local.consume(static_cast<std::size_t>(sent));
      progressed = true;
    } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      forward.done = true;
      return;
    }
  }
  if (forward.channel_eof && forward.to_local.empty() && !forward.local_shut) {
    ::shutdown(forward.local_fd, SHUT_WR);
    forward.local_shut = true;
  }
}

void SshTunnel::Impl::copy_client_to_channel(Forward& forward) {
  ssh_channel channel = forward.channel;
  if (forward.to_channel.empty() && !forward.local_eof) {
    const ssize_t received = ::recv(forward.local_fd, forward.to_channel.bytes.data(), kCopyBuffer, MSG_DONTWAIT);
    if (received > 0) {
      forward.to_channel.end = static_cast<std::size_t>(received);
      progressed = true;
    } else if (received == 0) {
      forward.local_eof = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      forward.done = true;
      return;
    }
  }
  if (!forward.to_channel.empty()) {
    const int written = ssh_channel_write(channel, forward.to_channel.bytes.data() + forward.to_channel.begin,
                                          static_cast<std::uint32_t>(forward.to_channel.size()));
    if (written == SSH_ERROR) {
      forward.done = true;
      return;
    }
    if (written > 0) {
      forward.to_channel.consume(static_cast<std::size_t>(written));
      progressed = true;
    }
  }
  if (forward.local_eof && forward.to_channel.empty() && !forward.eof_sent) {
    ssh_channel_send_eof(channel);
    forward.eof_sent = true;
  }
}

void SshTunnel::Impl::keep_alive() {
  if (!current || !current->registered) return;
  const auto now = Clock::now();
  if (now < current->next_keepalive) return;
  current->next_keepalive = now + kKeepAliveInterval;
  // A reply to the previous request is consumed by this call; SSH_AGAIN means
  // it is still outstanding.
  if (ssh_send_keepalive(current->session->handle()) == SSH_AGAIN) {
    if (++current->unanswered > kMaxUnansweredKeepAlives) {
      core::log_line("ssh", fmt::format("tunnel on port {}: the SSH server stopped answering", local_port));
      current->unregister();
      ssh_disconnect(current->session->handle());
    }
  } else {
    current->unanswered = 0;
  }
}

SshTunnel::SshTunnel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SshTunnel::~SshTunnel() {
  impl_->stopping.store(true);
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(impl_->wake_write, &wake, 1);
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
}

std::uint16_t SshTunnel::local_port() const { return impl_->local_port; }

std::optional<core::AppError> SshTunnel::last_error() const {
  std::lock_guard lock(impl_->error_mutex);
  return impl_->last_error;
}

std::uint32_t SshTunnel::sessions_established_for_test() const { return impl_->sessions_established.load(); }

std::unique_ptr<SshTunnel> start_ssh_tunnel(TunnelSettings settings) {
  std::shared_ptr<SshSession> session = ssh_tunnel_establish(settings);

  const auto local_port_error = [](int error) {
    return core::AppError::ssh(fmt::format("Could not open a local port: {}", std::strerror(error)));
  };
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) throw local_port_error(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(listener);
    throw local_port_error(error);
  }
  auto impl = std::make_unique<SshTunnel::Impl>(std::move(settings), listener, ntohs(address.sin_port));
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) throw local_port_error(errno);
  impl->wake_read = wake[0];
  impl->wake_write = wake[1];
  impl->event = ssh_event_new();
  if (impl->event == nullptr) throw core::AppError::ssh("Could not open a local port: out of memory");
  impl->current = std::make_shared<LiveSession>(std::move(session), impl->event);
  SshTunnel::Impl* running = impl.get();
  impl->io_thread = std::thread([running] { running->run(); });
  return std::make_unique<SshTunnel>(std::move(impl));
}

}  // namespace quorvel::db

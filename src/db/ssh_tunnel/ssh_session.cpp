#include "db/ssh_tunnel/ssh_session.hpp"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "db/ssh_tunnel/fingerprint.hpp"
#include "db/ssh_tunnel/private_key.hpp"

namespace quorvel::db {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kRekeyBytes = 1ull << 30;
constexpr std::uint32_t kRekeySeconds = 3600;

core::AppError timed_out(const TunnelSettings& settings) {
  return core::AppError::ssh(fmt::format("Timed out reaching the SSH server {}:{}", settings.ssh_host, settings.ssh_port));
}

core::AppError unreachable(const TunnelSettings& settings, std::string_view reason) {
  return core::AppError::ssh(
      fmt::format("Could not reach the SSH server {}:{}: {}", settings.ssh_host, settings.ssh_port, reason));
}

// Ends a blocked library call when the deadline passes: it shuts the socket
// down, so whatever waits on it returns with an error at once. The library's
// own time-outs bound single waits only; this bounds the whole establishment.
class DeadlineWatch {
 public:
  explicit DeadlineWatch(Clock::time_point deadline) : deadline_(deadline) {}
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;
  ~DeadlineWatch() { disarm(); }

  void arm(int fd) {
    fd_ = fd;
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, deadline_, [this] { return disarmed_; })) {
        fired_ = true;
        ::shutdown(fd_, SHUT_RDWR);
      }
    });
  }

  // Stops watching. Returns true when the deadline had already fired.
  bool disarm() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return fired_;
  }

  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  Clock::time_point deadline_;
  int fd_ = -1;
  std::mutex mutex_;  // guards disarmed_ and fired_
  std::condition_variable wake_;
  bool disarmed_ = false;
  bool fired_ = false;
  std::thread thread_;
};

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Connects one address without blocking past the deadline. Returns the
// socket, or -1 with `error` set.
int connect_address(const addrinfo& address, Clock::time_point deadline, std::string& error, bool& timed) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  FdCloser closer(fd);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = std::strerror(errno);
      return -1;
    }
    pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timed = true;
        return -1;
      }
      const int ready = ::poll(&waiting, 1, static_cast<int>(left));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) {
        error = std::strerror(errno);
        return -1;
      }
    }
    int socket_error = 0;
    socklen_t length = sizeof socket_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &length);
    if (socket_error != 0) {
      error = std::strerror(socket_error);
      return -1;
    }
  }
  // No-delay keeps small request/response packets moving; a failure to set
  // it is harmless.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return closer.release();
}

// Resolves the SSH host and tries each address in turn.
int connect_tcp(const TunnelSettings& settings, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const std::string port = std::to_string(settings.ssh_port);
  const int rc = ::getaddrinfo(settings.ssh_host.c_str(), port.c_str(), &hints, &addresses);
  if (rc != 0) throw unreachable(settings, ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(addresses, ::freeaddrinfo);
  std::string error = "no address";
  bool timed = false;
  for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    const int fd = connect_address(*address, deadline, error, timed);
    if (fd >= 0) return fd;
    if (timed) throw timed_out(settings);
  }
  throw unreachable(settings, error);
}

std::string library_error(ssh_session_struct* session) {
  const char* text = ssh_get_error(session);
  return text == nullptr || *text == '\0' ? std::string("unknown error") : std::string(text);
}

std::string presented_fingerprint(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK || key == nullptr) return {};
  const std::string blob = public_key_blob_of(key);
  ssh_key_free(key);
  return blob.empty() ? std::string() : sha256_fingerprint(blob);
}

void authenticate(ssh_session session, const TunnelSettings& settings) {
  int rc = SSH_AUTH_ERROR;
  if (settings.auth == db::SshAuth::kPassword) {
    const std::string password = settings.ssh_password.value_or("");
    rc = ssh_userauth_password(session, nullptr, password.c_str());
  } else {
    std::string_view path = settings.key_path ? std::string_view(*settings.key_path) : std::string_view();
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = path.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) throw core::AppError::ssh("Choose the private key file");
    path = path.substr(first, path.find_last_not_of(kBlanks) - first + 1);
    const PrivateKey key = read_private_key(expand_key_path(path), settings.ssh_passphrase);
    // The library signs RSA keys with the rsa-sha2 hash the server announces.
    rc = ssh_userauth_publickey(session, nullptr, key.get());
  }
  if (rc == SSH_AUTH_SUCCESS) return;
  if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
    throw core::AppError::ssh(settings.auth == db::SshAuth::kPassword
                                 ? "The SSH server rejected the username or password"
                                 : "The SSH server rejected the key for this user");
  }
  throw core::AppError::ssh(fmt::format("SSH login failed: {}", library_error(session)));
}

struct SessionFree {
  void operator()(ssh_session session) const {
    ssh_disconnect(session);
    ssh_free(session);
  }
};

}  // namespace

SshSession::~SshSession() {
  // libssh leaves a socket it was handed open when the session is freed, but
  // closes it itself when the connection fails (the server went away). Its
  // number may then belong to another descriptor of this process already,
  // so it is closed here only while libssh still holds it.
  const bool still_open = socket_fd_ >= 0 && (session_ == nullptr || ssh_get_fd(session_) == socket_fd_);
  if (session_ != nullptr) SessionFree{}(session_);
  if (still_open) ::close(socket_fd_);
}

bool SshSession::is_connected() const { return ssh_is_connected(session_) != 0; }

std::string SshSession::last_error() const { return library_error(session_); }

void check_server_key(const TunnelSettings& settings, const std::string& presented_fingerprint) {
  if (settings.pinned_fingerprint && *settings.pinned_fingerprint == presented_fingerprint) return;
  if (settings.pinned_fingerprint) {
    throw core::AppError::ssh_host_changed(settings.ssh_host, settings.ssh_port, presented_fingerprint,
                                          *settings.pinned_fingerprint);
  }
  throw core::AppError::ssh_host_unknown(settings.ssh_host, settings.ssh_port, presented_fingerprint);
}

std::shared_ptr<SshSession> ssh_tunnel_establish(const TunnelSettings& settings) {
  const auto deadline = Clock::now() + settings.connect_timeout;
  FdCloser socket(connect_tcp(settings, deadline));

  std::unique_ptr<ssh_session_struct, SessionFree> session(ssh_new());
  if (!session) throw unreachable(settings, "out of memory");
  // The user's ~/.ssh/config must not change where or how we connect.
  const int no = 0;
  const int yes = 1;
  const long timeout_secs = std::max<long>(
      1, std::chrono::duration_cast<std::chrono::seconds>(settings.connect_timeout).count());
  const std::uint64_t rekey_bytes = kRekeyBytes;
  const std::uint32_t rekey_seconds = kRekeySeconds;
  const unsigned port = settings.ssh_port;
  const int fd = socket.get();
  if (ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_HOST, settings.ssh_host.c_str()) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_USER, settings.ssh_username.c_str()) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_FD, &fd) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout_secs) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_NODELAY, &yes) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_REKEY_DATA, &rekey_bytes) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_REKEY_TIME, &rekey_seconds) != SSH_OK) {
    throw unreachable(settings, library_error(session.get()));
  }

  DeadlineWatch watch(deadline);
  watch.arm(fd);
  // The library's own time-out may end a wait a moment before the watch
  // fires; past the deadline, either way it is a time-out.
  const auto expired = [&] { return watch.disarm() || Clock::now() >= deadline; };
  if (ssh_connect(session.get()) != SSH_OK) {
    if (expired()) throw timed_out(settings);
    throw unreachable(settings, library_error(session.get()));
  }
  // No credential leaves before the host key is accepted.
  const std::string fingerprint = presented_fingerprint(session.get());
  if (fingerprint.empty()) throw unreachable(settings, "the server presented no usable host key");
  check_server_key(settings, fingerprint);
  try {
    authenticate(session.get(), settings);
  } catch (const core::AppError&) {
    if (expired()) throw timed_out(settings);
    throw;
  }
  if (watch.disarm()) throw timed_out(settings);
  auto established = std::make_shared<SshSession>(session.release(), fd, fingerprint);
  socket.release();
  return established;
}

}  // namespace quorvel::db

/*
 * Keeps one running instance per socket path. A new launch first tries to send its arguments and
 * working directory, as JSON, to whoever listens there; if that fails it can bind the socket
 * itself. Listening and accepting are separate steps, so launches arriving in between wait in the
 * socket's backlog. A thread then reads one connection at a time and passes each launch to the
 * callback, until the destructor stops it through a pipe.
 */
#include "app/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/json.hpp"
#include "core/log.hpp"

namespace quorvel::app::shell {
namespace {

struct LaunchMessage {
  std::vector<std::string> args{};
  std::string cwd{};
};

// Names the JSON keys for both directions, so the sending and the receiving launch agree on the
// format.
constexpr auto record_description(const LaunchMessage*) {
  return core::describe_record<LaunchMessage>("LaunchMessage", core::field("args", &LaunchMessage::args),
                                              core::field("cwd", &LaunchMessage::cwd));
}

// A later launch's message is small; anything larger is not one of ours.
constexpr std::size_t kMaxMessageBytes = 1 << 20;

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path must fit together with its terminating null, so one exactly as long as the array is
  // refused too.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; the default SIGPIPE would end
    // the process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// True means the whole message was handed to the socket, not that the other instance has acted on
// it. Closing the descriptor marks the end of the message, as it carries no length. On false the
// caller carries on as the first instance.
bool SingleInstance::forward_to_running(const std::filesystem::path& socket_path, const LaunchRequest& request) {
  sockaddr_un address{};
  if (!socket_address(socket_path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool delivered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    delivered = send_all(fd, core::to_json_text(LaunchMessage{.args = request.args, .cwd = request.working_dir}));
  }
  ::close(fd);
  return delivered;
}

// A null result means there is no listener, and the caller runs without one. Once this returns,
// later launches can already connect, though nothing is read before accept_launches.
std::unique_ptr<SingleInstance> SingleInstance::listen(const std::filesystem::path& socket_path, OnLaunch on_launch) {
  sockaddr_un address{};
  if (!socket_address(socket_path, address)) {
    core::log_line("single-instance", "socket path too long, running without single-instance: " + socket_path.string());
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Nobody answered on it (the caller tried), so an existing socket is stale.
  ::unlink(socket_path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    core::log_line("single-instance", std::string("cannot listen: ") + std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  ::chmod(socket_path.c_str(), 0600);
  int stop_pipe[2];
  // Lets the destructor wake the accepting thread, which otherwise sits in a poll without a
  // timeout.
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SingleInstance>(
      new SingleInstance(socket_path, fd, stop_pipe[0], stop_pipe[1], std::move(on_launch)));
}

SingleInstance::SingleInstance(std::filesystem::path socket_path, int listen_fd, int stop_read, int stop_write,
                               OnLaunch on_launch)
    : socket_path_(std::move(socket_path)),
      listen_fd_(listen_fd),
      stop_read_(stop_read),
      stop_write_(stop_write),
      on_launch_(std::move(on_launch)) {}

// Call at most once: assigning over a thread that is still joinable ends the program. The callback
// runs on this thread, so it has to hand over work meant for another.
void SingleInstance::accept_launches() {
  thread_ = std::thread([this] { accept_loop(); });
}

SingleInstance::~SingleInstance() {
  const char stop = 's';
  (void)!::write(stop_write_, &stop, 1);
  // Joined before the descriptors are closed, as the loop still polls them. The thread is not
  // joinable when accept_launches was never called.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(stop_read_);
  ::close(stop_write_);
  ::unlink(socket_path_.c_str());
}

void SingleInstance::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before accepting, so a stop wins over launches still waiting. It is not seen while
    // a connection is being read.
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string message;
    char buffer[4096];
    for (;;) {
      pollfd wait_for_data{client, POLLIN, 0};
      // A launch that connects and then says nothing must not stall the listener.
      if (::poll(&wait_for_data, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      // Zero bytes is the normal end, when the sender has closed. A message cut short by the limit
      // or the timeout still goes to the parser, and one that is no longer valid JSON is logged
      // and dropped.
      if (n <= 0 || message.size() + static_cast<std::size_t>(n) > kMaxMessageBytes) break;
      message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(client);
    try {
      auto launch = core::read_json_text<LaunchMessage>(message);
      on_launch_(LaunchRequest{.args = std::move(launch.args), .working_dir = std::move(launch.cwd)});
    } catch (const std::exception& error) {
      core::log_line("single-instance", std::string("ignored a malformed launch message: ") + error.what());
    }
  }
}

}  // namespace quorvel::app::shell

#pragma once
// One running instance per data folder. The first launch listens on a Unix
// socket in the data folder; a later launch hands its argument list and
// working folder to it and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::app::shell {

// What a later launch sent.
struct LaunchRequest {
  std::vector<std::string> args{};
  std::string working_dir{};
};

class SingleInstance {
 public:
  using OnLaunch = std::function<void(LaunchRequest)>;

  // Stops listening and removes the socket.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Sends `request` to a running instance listening at `socket_path`.
  // Returns true when one took it.
  static bool forward_to_running(const std::filesystem::path& socket_path, const LaunchRequest& request);

  // Listens at `socket_path` (a stale socket is replaced); once
  // `accept_launches` is called, calls `on_launch` on the listener thread for
  // each later launch. Returns null, after logging why, when the socket
  // cannot be made.
  static std::unique_ptr<SingleInstance> listen(const std::filesystem::path& socket_path, OnLaunch on_launch);

  // Starts the listener thread. A later launch that connects before waits in
  // the socket's backlog. Call once.
  void accept_launches();

 private:
  SingleInstance(std::filesystem::path socket_path, int listen_fd, int stop_read, int stop_write, OnLaunch on_launch);
  void accept_loop();

  std::filesystem::path socket_path_;
  int listen_fd_;
  int stop_read_;
  int stop_write_;
  OnLaunch on_launch_;
  std::thread thread_;
};

}  // namespace quorvel::app::shell

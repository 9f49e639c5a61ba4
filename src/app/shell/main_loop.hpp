#pragma once
// The main thread's event loop: lines from the input and work posted from
// other threads (second launches), handled one at a time.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace quorvel::app::shell {

class MainLoop {
 public:
  explicit MainLoop(int input_fd);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Queues `work` to run on the loop's thread. Thread-safe.
  void post(std::function<void()> work);

  // Ends `run` once the line or work in hand is done. Thread-safe.
  void quit();

  // Keeps running after end of input, until `quit` or until `stop_fd`
  // becomes readable (a signalfd of the stop signals): for a shell that no
  // one writes to. The loop does not own the descriptor.
  void outlive_input(int stop_fd);

  // Calls `on_line` for each input line (without its line break) and runs
  // posted work, until end of input (unless outlive_input), until `on_line`
  // returns false or until `quit`.
  void run(const std::function<bool(std::string_view)>& on_line);

 private:
  void run_posted();

  int input_fd_;
  int stop_fd_ = -1;
  int wake_read_;
  int wake_write_;
  std::mutex mutex_;  // guards posted_
  std::deque<std::function<void()>> posted_;
  std::atomic<bool> quit_{false};
};

}  // namespace quorvel::app::shell

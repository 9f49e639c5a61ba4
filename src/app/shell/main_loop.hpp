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

  // Runs `work` once on the loop's thread, after the input already waiting
  // when `run` starts has been read and its lines handled (at once when
  // none is waiting), and in any case before `run` returns: the start-up's
  // background work, which the first answers do not need. Call before
  // `run`.
  void after_waiting_input(std::function<void()> work);

  // Calls `on_line` for each input line (without its line break) and runs
  // posted work, until end of input (unless outlive_input), until `on_line`
  // returns false or until `quit`.
  void run(const std::function<bool(std::string_view)>& on_line);

 private:
  void run_lines(const std::function<bool(std::string_view)>& on_line);
  void run_posted();
  void run_start_up_work();

  int input_fd_;
  int stop_fd_ = -1;
  int wake_read_;
  int wake_write_;
  std::mutex mutex_;  // guards posted_
  std::deque<std::function<void()>> posted_;
  std::function<void()> start_up_work_;  // only the loop's thread touches it
  std::atomic<bool> quit_{false};
};

}  // namespace quorvel::app::shell

#pragma once
// One thread that fires callbacks after a delay; used for deadlines,
// delayed start-up work and early-cancel expiry. The thread starts with the
// first timer, so a process that never schedules one never starts it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel::core {

class TimerService {
 public:
  TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;
  // Stops the thread; callbacks not yet due never run.
  ~TimerService();

  // Runs `callback` on the timer thread after `delay` unless cancelled first.
  // The callback must be short and must not throw. Returns an id for `cancel`.
  std::uint64_t schedule(std::chrono::steady_clock::duration delay, std::function<void()> callback);

  // Cancels a timer whose callback has not started: once this returns, the
  // callback never starts, also when the timer was already due. A callback
  // already running is not waited for; unknown or fired ids are ignored.
  void cancel(std::uint64_t id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::core

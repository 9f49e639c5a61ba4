#pragma once
// The two clocks the program reads, each behind one small interface so a
// test can fix or move it: the wall clock for the times it stores, and the
// steady clock that limits, ages and reports are measured on (a test moves
// it by hand instead of waiting seconds). Deadlines of driver calls use
// core::Deadline (cancel.hpp) instead.

#include <chrono>
#include <memory>
#include <stop_token>

namespace quorvel::core {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current wall-clock time. Never throws; callable from any thread.
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
};

// The system's clock. It holds no state, so the one instance serves every
// caller on every thread.
const Clock& real_clock();

class SteadyClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~SteadyClock() = default;
  // The current steady time. Never throws; callable from any thread.
  virtual time_point now() const = 0;
  // Blocks until now() reaches `deadline` or `stop` is requested, whichever
  // comes first. Callable from any thread.
  virtual void wait_until(time_point deadline, std::stop_token stop) const = 0;
};

// std::chrono::steady_clock; one instance serves every caller.
const SteadyClock& real_steady_clock();

// A real steady clock of its own, for a thread that may outlive the
// program's static objects.
std::shared_ptr<const SteadyClock> make_steady_clock();

}  // namespace quorvel::core

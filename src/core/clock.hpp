#pragma once
// The wall clock the program reads for the times it stores, behind one small
// interface so a test can fix them. Not for time-outs and deadlines, which
// measure intervals on the steady clock.

#include <chrono>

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

}  // namespace quorvel::core

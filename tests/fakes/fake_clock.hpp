#pragma once
// A wall clock that stands still until the test moves it, for stored times
// a test must know exactly.

#include <chrono>
#include <mutex>

#include "core/clock.hpp"

namespace quorvel::fakes {

class FakeClock final : public core::Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start) : now_(start) {}

  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void advance(std::chrono::system_clock::duration step) {
    std::lock_guard lock(mutex_);
    now_ += step;
  }

 private:
  mutable std::mutex mutex_;  // guards now_
  std::chrono::system_clock::time_point now_;
};

}  // namespace quorvel::fakes

#pragma once
// A monotonic clock that stands still until the test moves it, for ages and
// lifetimes measured on the steady clock.

#include <chrono>
#include <mutex>

#include "service_oauth/pending_sign_ins.hpp"

namespace quorvel::fakes {

class FakeSteadyClock final : public service_oauth::SteadyClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void advance(std::chrono::steady_clock::duration step) {
    std::lock_guard lock(mutex_);
    now_ += step;
  }

 private:
  mutable std::mutex mutex_;  // guards now_
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

}  // namespace quorvel::fakes

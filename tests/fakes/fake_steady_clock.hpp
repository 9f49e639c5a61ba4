#pragma once
// A steady clock that stands still until the test moves it, for ages,
// lifetimes and the limits of streamed turns: waits end only when the test
// has advanced past their deadline, so two-second reports happen at once and
// in a known order.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

#include "core/clock.hpp"

namespace quorvel::fakes {

class FakeSteadyClock final : public core::SteadyClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void wait_until(time_point deadline, std::stop_token stop) const override {
    std::unique_lock lock(mutex_);
    ++waits_started_;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return now_ >= deadline; });
  }

  void advance(std::chrono::steady_clock::duration step) {
    std::lock_guard lock(mutex_);
    now_ += step;
    changed_.notify_all();
  }

  // Blocks until `count` waits have begun since the clock was made.
  void await_waits(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waits_started_ >= count; });
  }

 private:
  mutable std::mutex mutex_;  // guards now_ and waits_started_
  mutable std::condition_variable_any changed_;
  // Not the epoch: an age subtracted from it stays in range.
  time_point now_{std::chrono::hours(1)};
  mutable std::size_t waits_started_ = 0;
};

}  // namespace quorvel::fakes

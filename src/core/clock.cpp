/*
 * Implements both clocks over std::chrono: two accessors return shared function-local statics, and
 * a factory gives its caller an instance to co-own.
 */
#include "core/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace quorvel::core {
namespace {

class SystemSteadyClock final : public SteadyClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  void wait_until(time_point deadline, std::stop_token stop) const override {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so a spurious wake-up cannot end the wait; the deadline
    // or a stop request does.
    woken.wait_until(lock, stop, deadline, [] { return false; });
  }
};

}  // namespace

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }

const Clock& real_clock() {
  static const SystemClock clock;
  return clock;
}

const SteadyClock& real_steady_clock() {
  static const SystemSteadyClock clock;
  return clock;
}

std::shared_ptr<const SteadyClock> make_steady_clock() { return std::make_shared<SystemSteadyClock>(); }

}  // namespace quorvel::core

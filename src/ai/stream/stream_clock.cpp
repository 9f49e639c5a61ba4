/*
 * Implements the stream clock on std::chrono::steady_clock, with waits that a stop request can cut
 * short.
 */
#include "ai/stream/stream_clock.hpp"

#include <condition_variable>
#include <mutex>

namespace quorvel::ai {
namespace {

class SteadyStreamClock final : public StreamClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  void wait_until(time_point deadline, std::stop_token stop) const override {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wakeup goes back to waiting; only the deadline
    // or a stop ends it.
    woken.wait_until(lock, stop, deadline, [] { return false; });
  }
};

}  // namespace

const StreamClock& real_stream_clock() {
  static const SteadyStreamClock clock;
  return clock;
}

std::shared_ptr<const StreamClock> make_steady_stream_clock() { return std::make_shared<SteadyStreamClock>(); }

}  // namespace quorvel::ai

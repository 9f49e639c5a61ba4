#pragma once
// The one loop that tries an operation again after it failed: how many
// attempts, how long to wait between them, and a cancel that ends a wait at
// once and starts no attempt after it. What counts as a failure worth
// another attempt is the caller's (HTTP exchanges, model answers, a launch
// the bridge waits for).

#include <chrono>
#include <functional>
#include <limits>

#include "core/cancel.hpp"

namespace quorvel::core {

struct RetrySchedule {
  // At most this many attempts; 0 counts as 1.
  unsigned attempts = 3;
  // After attempt n the loop waits n x step (or step each time when not
  // `growing`) before attempt n + 1.
  std::chrono::milliseconds step{400};
  bool growing = true;
};

inline constexpr unsigned kUnlimitedAttempts = std::numeric_limits<unsigned>::max();

// How the loop waits between attempts: `wait`, or less when `cancel` fires
// first. Tests replace it to see the waits without sitting through them.
using RetryWait = std::function<void(const CancelToken& cancel, std::chrono::milliseconds wait)>;

// The product's wait: sleeps, woken by the cancel (sleep_unless_cancelled).
void sleep_between_attempts(const CancelToken& cancel, std::chrono::milliseconds wait);

enum class AttemptVerdict { kDone, kTryAgain };

// Calls `attempt(n, last)` for n = 1, 2, ... until it answers kDone, `last`
// telling it that no attempt follows (it then answers kDone, or the loop
// ends as if it had). Between attempts waits through `wait`. Returns true
// when an attempt answered kDone; false when the attempts were used up, or
// when `cancel` fired, which ends the wait and starts no further attempt.
// What `attempt` throws passes through.
bool run_attempts(const RetrySchedule& schedule, const CancelToken& cancel, const RetryWait& wait,
                  const std::function<AttemptVerdict(unsigned attempt, bool last)>& attempt);

}  // namespace quorvel::core

/*
 * Drives repeated attempts through caller-supplied functions for the work and the wait.
 */
#include "core/retry_loop.hpp"

namespace quorvel::core {

void sleep_between_attempts(const CancelToken& cancel, std::chrono::milliseconds wait) {
  sleep_unless_cancelled(cancel, wait);
}

bool run_attempts(const RetrySchedule& schedule, const CancelToken& cancel, const RetryWait& wait,
                  const std::function<AttemptVerdict(unsigned attempt, bool last)>& attempt) {
  const unsigned attempts = schedule.attempts == 0 ? 1 : schedule.attempts;
  for (unsigned n = 1;; ++n) {
    const bool last = n >= attempts;
    if (attempt(n, last) == AttemptVerdict::kDone) return true;
    // Cancel is checked only after an attempt, so the first one runs even with a cancelled token,
    // and a kDone answer wins over a cancel.
    if (last || cancel.is_cancelled()) return false;
    wait(cancel, schedule.growing ? schedule.step * n : schedule.step);
    if (cancel.is_cancelled()) return false;
  }
}

}  // namespace quorvel::core

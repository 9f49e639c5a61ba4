/*
 * Runs retry schedules with callbacks that only record what happens, so no real time passes.
 * run_schedule hands run_attempts a waiting callback and an attempt callback, and the tests
 * compare the recorded waits, attempts and last flags.
 */
#include "core/retry_loop.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::core {
namespace retry_loop_test {

using namespace std::chrono_literals;

// Holds one entry in waits for each wait asked for and one in last for each attempt made.
struct SeenRun {
  bool done = false;
  unsigned attempts = 0;
  std::vector<std::chrono::milliseconds> waits{};
  std::vector<bool> last{};
};

// Attempts answer kTryAgain until `done_at` (0: never); `cancel_at` fires
// the cancel during that attempt's wait.
SeenRun run_schedule(const RetrySchedule& schedule, unsigned done_at, unsigned cancel_at = 0) {
  SeenRun seen;
  const CancelToken cancel;
  seen.done = run_attempts(
      schedule, cancel,
      [&](const CancelToken&, std::chrono::milliseconds wait) {
        seen.waits.push_back(wait);
        // During a wait, attempts is the number of the attempt just finished. It is at least 1 by
        // then, so a cancel_at of 0 never cancels.
        if (seen.attempts == cancel_at) cancel.cancel();
      },
      [&](unsigned attempt, bool last) {
        seen.attempts = attempt;
        seen.last.push_back(last);
        return attempt == done_at ? AttemptVerdict::kDone : AttemptVerdict::kTryAgain;
      });
  return seen;
}

TEST(RunAttempts, WaitsBetweenAttemptsUntilOneIsDoneOrTheyAreUsedUp) {
  const SeenRun second = run_schedule({.attempts = 3, .step = 400ms}, 2);
  EXPECT_TRUE(second.done);
  EXPECT_EQ(second.waits, (std::vector<std::chrono::milliseconds>{400ms}));
  EXPECT_EQ(second.last, (std::vector<bool>{false, false}));

  // Three attempts have two waits between them, growing by the step: 400 ms, then 800 ms. No wait
  // follows the last attempt.
  const SeenRun none = run_schedule({.attempts = 3, .step = 400ms}, 0);
  EXPECT_FALSE(none.done);
  EXPECT_EQ(none.waits, (std::vector<std::chrono::milliseconds>{400ms, 800ms}));
  EXPECT_EQ(none.last, (std::vector<bool>{false, false, true}));

  const SeenRun constant = run_schedule({.attempts = 4, .step = 200ms, .growing = false}, 0);
  EXPECT_EQ(constant.waits, (std::vector<std::chrono::milliseconds>{200ms, 200ms, 200ms}));

  // A schedule of zero attempts still makes one.
  const SeenRun once = run_schedule({.attempts = 0, .step = 400ms}, 0);
  EXPECT_EQ(once.attempts, 1u);
  EXPECT_TRUE(once.waits.empty());
}

TEST(RunAttempts, ACancelDuringAWaitStartsNoFurtherAttempt) {
  // The attempt would succeed at number 3, but the cancel comes in the wait after number 1, so
  // number 2 never starts.
  const SeenRun cancelled = run_schedule({.attempts = 3, .step = 400ms}, 3, 1);
  EXPECT_FALSE(cancelled.done);
  EXPECT_EQ(cancelled.attempts, 1u);
}

}  // namespace retry_loop_test
}  // namespace quorvel::core

// Cancellation against code that holds its own lock while it asks whether
// it was cancelled: the shape of a pool waiter and a cancel_query call.

#include "core/cancel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

namespace quorvel::core {
namespace {

using namespace std::chrono_literals;

// A deadlock cannot be failed and unwound: the threads stay blocked, so the
// test reports it and ends the program.
void require_finished(std::future<void>& done, const char* what) {
  if (done.wait_for(10s) == std::future_status::ready) return;
  std::fprintf(stderr, "deadlock: %s did not finish within 10 s\n", what);
  std::_Exit(1);
}

TEST(CancelToken, InterruptTakingALockWhoseHolderAsksIsCancelledDoesNotDeadlock) {
  CancelToken token;
  std::mutex pool_mutex;
  std::latch cancel_running(1);
  const CancelRegistration first = token.on_cancel([&] { cancel_running.count_down(); });
  const CancelRegistration wake = token.on_cancel([&] { std::lock_guard guard(pool_mutex); });

  std::unique_lock held(pool_mutex);
  std::future<void> cancelled = std::async(std::launch::async, [&] { token.cancel(); });
  cancel_running.wait();
  // The canceller now runs interrupts; the second one waits for pool_mutex,
  // which this thread holds while it asks.
  std::future<bool> asked = std::async(std::launch::async, [&] { return token.is_cancelled(); });
  if (asked.wait_for(10s) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: is_cancelled blocked while an interrupt ran\n");
    std::_Exit(1);
  }
  EXPECT_TRUE(asked.get());
  held.unlock();
  require_finished(cancelled, "cancel");
}

TEST(CancelToken, ReleaseWaitsForItsRunningInterruptAndAnInterruptMayDropItself) {
  CancelToken token;
  std::latch entered(1);
  std::latch may_leave(1);
  bool interrupt_done = false;
  CancelRegistration slow = token.on_cancel([&] {
    entered.count_down();
    may_leave.wait();
    interrupt_done = true;
  });
  std::future<void> cancelled = std::async(std::launch::async, [&] { token.cancel(); });
  entered.wait();
  std::future<void> released = std::async(std::launch::async, [&] { slow = CancelRegistration{}; });
  EXPECT_EQ(released.wait_for(50ms), std::future_status::timeout);
  may_leave.count_down();
  require_finished(released, "release");
  EXPECT_TRUE(interrupt_done);
  require_finished(cancelled, "cancel");

  CancelToken second;
  CancelRegistration own;
  own = second.on_cancel([&own] { own = CancelRegistration{}; });
  std::future<void> self_dropping = std::async(std::launch::async, [&] { second.cancel(); });
  require_finished(self_dropping, "an interrupt dropping its own registration");
}

TEST(SleepUnlessCancelled, EndsWhenTheTokenFiresAndAtOnceWhenItHas) {
  CancelToken token;
  std::future<bool> slept = std::async(std::launch::async, [&] { return sleep_unless_cancelled(token, 1h); });
  token.cancel();
  ASSERT_EQ(slept.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(slept.get());
  EXPECT_FALSE(sleep_unless_cancelled(token, 1h));
  EXPECT_TRUE(sleep_unless_cancelled(CancelToken(), 1ms));
}

}  // namespace
}  // namespace quorvel::core

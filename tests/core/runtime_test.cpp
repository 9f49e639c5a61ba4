#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/runtime.hpp"
#include "support/process_threads.hpp"

namespace quorvel::core {
namespace {

using testing::threads_of_this_process;

TEST(CancelToken, RunsInterruptsOnceAndStopsAfterUnregistering) {
  CancelToken token;
  int runs = 0;
  {
    CancelRegistration registration = token.on_cancel([&] { ++runs; });
    CancelRegistration gone = token.on_cancel([&] { runs += 100; });
    gone = CancelRegistration();
    token.cancel();
    token.cancel();
  }
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(token.is_cancelled());
  // Registering on a cancelled token interrupts at once.
  CancelRegistration late = token.on_cancel([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(Deadline, ReportsRemainingTimeAndExpiry) {
  EXPECT_FALSE(Deadline::none().expired());
  EXPECT_FALSE(Deadline::none().remaining().has_value());
  EXPECT_TRUE(Deadline::after(std::chrono::milliseconds(-1)).expired());
  EXPECT_EQ(Deadline::after(std::chrono::milliseconds(-5)).remaining(), std::chrono::milliseconds(0));
  const Deadline soon = Deadline::after(std::chrono::seconds(1));
  EXPECT_EQ(Deadline::after(std::chrono::hours(1)).earliest(soon).at, soon.at);
}

TEST(TaskPool, RunsManyBlockingTasksAtOnce) {
  // Ten tasks that each wait for all the others only finish if the pool
  // really runs them concurrently.
  TaskPool pool("test", 16);
  constexpr int kTasks = 10;
  std::mutex mutex;
  std::condition_variable all_started;
  int started = 0;
  for (int i = 0; i < kTasks; ++i) {
    pool.post([&] {
      std::unique_lock lock(mutex);
      ++started;
      all_started.notify_all();
      all_started.wait(lock, [&] { return started == kTasks; });
    });
  }
  pool.wait_idle();
  EXPECT_EQ(started, kTasks);
}

// A cancel must not wait behind the calls it stops: with every worker held
// and more work queued behind them, a signal still runs, and here it is
// what releases them.
TEST(Runtime, ASignalRunsWhileEveryWorkerIsHeldAndWorkIsQueued) {
  Runtime runtime;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished = 0;
  constexpr int kHeld = 200;  // more than the worker threads
  for (int i = 0; i < kHeld; ++i) {
    runtime.spawn([released, &finished] {
      released.wait();
      ++finished;
    });
  }
  runtime.spawn_signal([&release] { release.set_value(); });
  runtime.wait_for_commands();
  EXPECT_EQ(finished.load(), kHeld);
}

TEST(Runtime, CancelAfterFiresAndGuardStopsIt) {
  Runtime runtime;
  CancelToken fired;
  std::promise<void> interrupted;
  CancelRegistration registration = fired.on_cancel([&] { interrupted.set_value(); });
  auto guard = runtime.cancel_after(fired, std::chrono::milliseconds(1));
  EXPECT_EQ(interrupted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // The guard ends after its timer is due but before the timer thread, held
  // busy, got to it: the token stays as it was.
  std::promise<void> holding;
  std::promise<void> release;
  runtime.timers().schedule(std::chrono::milliseconds(0), [&holding, released = release.get_future().share()] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  CancelToken kept;
  { auto stopped = runtime.cancel_after(kept, std::chrono::milliseconds(0)); }
  release.set_value();
  // Timers fire in the order they fall due, so this one comes after it.
  std::promise<void> later;
  runtime.timers().schedule(std::chrono::milliseconds(1), [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_FALSE(kept.is_cancelled());
}

// A runtime made at start-up must not add a thread to the process's start
// before anything needs a timer; the first timer starts it.
TEST(TimerService, StartsItsThreadWithTheFirstTimer) {
  const std::ptrdiff_t before = threads_of_this_process();
  TimerService timers;
  EXPECT_EQ(threads_of_this_process(), before);
  timers.cancel(1);
  EXPECT_EQ(threads_of_this_process(), before);
  std::promise<void> fired;
  timers.schedule(std::chrono::milliseconds(0), [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // More than one under ThreadSanitizer, which starts a thread of its own
  // with the process's second.
  EXPECT_GT(threads_of_this_process(), before);
}

}  // namespace
}  // namespace quorvel::core

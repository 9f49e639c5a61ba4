// The run gate of synchronisation: one run at a time, and a profile switch
// that cancels and awaits the runs before it goes on.

#include "app/sync_control.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/scoped_env.hpp"

namespace quorvel::app {
namespace sync_control_test {

using namespace std::chrono_literals;

// The one place that states the product's own trigger durations: every test
// over the binary gives it durations of its own (QUORVEL_TEST_SYNC_TIMINGS).
TEST(SyncTimings, TheProductsDurationsUnlessTheTestVariableGivesOthers) {
  const SyncTimings product{.debounce = 1000ms, .startup_delay = 2000ms, .exit_flush_deadline = 12000ms,
                            .exit_flush_poll = 50ms};
  EXPECT_EQ(SyncTimings{}, product);
  {
    const testing::ScopedEnv unset(kTestSyncTimingsVariable, nullptr);
    EXPECT_EQ(sync_timings_at_start(), product);
  }
  struct Case {
    const char* text;
    SyncTimings expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"{}", product},
           {R"({"debounceMs":0,"exitFlushPollMs":5})",
            {.debounce = 0ms, .startup_delay = 2000ms, .exit_flush_deadline = 12000ms, .exit_flush_poll = 5ms}},
           {R"({"debounceMs":1,"startupDelayMs":2,"exitFlushDeadlineMs":3,"exitFlushPollMs":4})",
            {.debounce = 1ms, .startup_delay = 2ms, .exit_flush_deadline = 3ms, .exit_flush_poll = 4ms}}}) {
    SCOPED_TRACE(c.text);
    const testing::ScopedEnv given(kTestSyncTimingsVariable, c.text);
    EXPECT_EQ(sync_timings_at_start(), c.expected);
  }
  // A test knob never stops start-up or makes a wait spin or overflow: what
  // does not read is ignored, and a duration is kept within bounds.
  for (const Case& c : std::initializer_list<Case>{
           {"", product},
           {"7", product},
           {R"({"debounceMs":"50"})", product},
           {R"({"debounceMs":0.5})", product},
           {R"({"debounceMs":-1,"startupDelayMs":5})", {.debounce = 1000ms, .startup_delay = 5ms,
                                                        .exit_flush_deadline = 12000ms, .exit_flush_poll = 50ms}},
           {R"({"exitFlushPollMs":0,"exitFlushDeadlineMs":9223372036854775807})",
            {.debounce = 1000ms, .startup_delay = 2000ms, .exit_flush_deadline = 3600000ms,
             .exit_flush_poll = 1ms}}}) {
    SCOPED_TRACE(c.text);
    const testing::ScopedEnv given(kTestSyncTimingsVariable, c.text);
    EXPECT_EQ(sync_timings_at_start(), c.expected);
  }
}

TEST(SyncRunGate, RunsTakeTurns) {
  SyncRunGate gate;
  const core::CancelToken first_token;
  std::optional<SyncRunGate::Hold> first = gate.enter_run(first_token);
  ASSERT_TRUE(first.has_value());
  std::future<bool> second = std::async(std::launch::async, [&] { return gate.enter_run(core::CancelToken()).has_value(); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  first.reset();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(first_token.is_cancelled());
}

TEST(SyncRunGate, ASwitchCancelsTheHolderAndTheWaitersAndWaitsForTheHolder) {
  SyncRunGate gate;
  const core::CancelToken holder_token;
  std::promise<void> entered;
  std::promise<void> leave;
  std::future<void> holder = std::async(std::launch::async, [&] {
    const std::optional<SyncRunGate::Hold> hold = gate.enter_run(holder_token);
    entered.set_value();
    leave.get_future().wait();
  });
  entered.get_future().wait();
  const core::CancelToken waiter_token;
  std::future<bool> waiter = std::async(std::launch::async, [&] { return gate.enter_run(waiter_token).has_value(); });
  while (gate.runs_for_test() < 2) std::this_thread::yield();
  std::future<void> switched = std::async(std::launch::async, [&] { const SyncRunGate::Hold hold = gate.cancel_runs_and_hold(); });
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  EXPECT_TRUE(holder_token.is_cancelled());
  // The switch waits for the holder to leave.
  EXPECT_EQ(switched.wait_for(100ms), std::future_status::timeout);
  leave.set_value();
  ASSERT_EQ(switched.wait_for(10s), std::future_status::ready);
  holder.get();
  // Runs asked for after the switch go.
  EXPECT_TRUE(gate.enter_run(core::CancelToken()).has_value());
}

TEST(SyncRunGate, ClosingCancelsEveryRunPresentAndFuture) {
  SyncControl control;
  const core::CancelToken token;
  const std::optional<SyncRunGate::Hold> hold = control.runs.enter_run(token);
  control.close();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(control.runs.closing().is_cancelled());
  EXPECT_TRUE(control.scheduler.closed);
  EXPECT_FALSE(control.runs.enter_run(core::CancelToken()).has_value());
}

// A sign-in's first run keeps the gate its switch held, so no other run or
// switch comes between; a later switch cancels it like any run, and one
// that was waiting already cancels it at once.
TEST(SyncRunGate, ASwitchHandsTheGateToARunThatLaterSwitchesCancel) {
  SyncRunGate gate;
  const core::CancelToken run_token;
  std::optional<SyncRunGate::Hold> run(gate.hand_to_run(gate.cancel_runs_and_hold(), run_token));
  EXPECT_FALSE(run_token.is_cancelled());
  std::future<bool> other = std::async(std::launch::async, [&] { return gate.enter_run(core::CancelToken()).has_value(); });
  // The switch below must find it waiting, or it would simply go after it.
  while (gate.runs_for_test() < 2) std::this_thread::yield();
  EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout) << "the gate was never free";
  std::future<void> next_switch = std::async(std::launch::async, [&] { const SyncRunGate::Hold hold = gate.cancel_runs_and_hold(); });
  while (!run_token.is_cancelled()) std::this_thread::yield();
  run.reset();
  ASSERT_EQ(next_switch.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(other.get()) << "the switch cancels waiting runs too";

  const core::CancelToken late_token;
  std::optional<SyncRunGate::Hold> first(gate.cancel_runs_and_hold());
  std::future<void> waiting = std::async(std::launch::async, [&] { const SyncRunGate::Hold hold = gate.cancel_runs_and_hold(); });
  while (gate.switches_waiting_for_test() == 0) std::this_thread::yield();
  std::optional<SyncRunGate::Hold> late(gate.hand_to_run(std::move(*first), late_token));
  first.reset();
  EXPECT_TRUE(late_token.is_cancelled());
  late.reset();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
}

}  // namespace sync_control_test
}  // namespace quorvel::app

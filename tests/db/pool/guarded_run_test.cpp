#include "db/pool/guarded_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvel::db::pool {
namespace {

using namespace std::chrono_literals;

// A stand-in driver session: counts the breaks it was sent and the resets
// before a hand-back.
struct FakeSession {
  int breaks = 0;
  int resets = 0;
  bool fail_reset = false;
  void cancel() { ++breaks; }
};

// A stand-in driver error with the two marks the hooks read.
struct FakeError : std::runtime_error {
  FakeError(const std::string& text, bool stop, bool lost) : std::runtime_error(text), stop(stop), lost(lost) {}
  bool stop;
  bool lost;
};

GuardHooks<FakeSession, FakeError> fake_hooks() {
  return {.set_time_limit = [](FakeSession&, const core::Deadline&) {},
          .stopped = [](const FakeError& error) { return error.stop; },
          .session_lost = [](const FakeError& error) { return error.lost; },
          .reset =
              [](FakeSession& session) {
                ++session.resets;
                if (session.fail_reset) throw FakeError("reset refused", false, false);
              }};
}

std::shared_ptr<Pool<FakeSession>> fake_pool() {
  PoolHooks<FakeSession> hooks{.open = [](const core::Deadline&) { return std::make_unique<FakeSession>(); }};
  return make_pool(PoolSettings{.test_before_acquire = false}, std::move(hooks));
}

TEST(GuardedCall, MapsDriverErrorsToStopsAndMarksTheSession) {
  struct Case {
    std::string_view name;
    FakeError error;
    bool timed_out;
    bool abandoned;
    std::string_view display;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"driver stopped the call", FakeError("ORA-03156", true, false), true, true, "Query error: Query timeout"},
           {"session lost", FakeError("link failure", false, true), false, true, "Query error: link failure"},
           // A driver text that reads like our own stop is still the driver's failure.
           {"plain failure", FakeError("Query timeout", false, false), false, false, "Query error: Query timeout"},
       }) {
    SCOPED_TRACE(c.name);
    FakeSession session;
    const core::CancelToken cancel;
    bool abandoned = false;
    try {
      guarded_call(session, core::Deadline::after(60s), cancel, fake_hooks(), abandoned,
                   [&](FakeSession&) { throw c.error; });
      ADD_FAILURE() << "no error";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.timed_out(), c.timed_out);
      EXPECT_FALSE(error.cancelled());
      EXPECT_EQ(error.display(), c.display);
    }
    EXPECT_EQ(abandoned, c.abandoned);
  }
}

TEST(GuardedCall, CancelDuringTheCallBreaksItAndEndsAsCancelled) {
  FakeSession session;
  const core::CancelToken cancel;
  bool abandoned = false;
  try {
    guarded_call(session, core::Deadline::after(60s), cancel, fake_hooks(), abandoned, [&](FakeSession&) {
      cancel.cancel();
      throw FakeError("ORA-01013", false, false);
    });
    ADD_FAILURE() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_TRUE(error.cancelled());
  }
  EXPECT_EQ(session.breaks, 1);
  EXPECT_TRUE(abandoned);
  // The break is wired only while the call runs.
  const core::CancelToken later;
  guarded_call(session, core::Deadline::after(60s), later, fake_hooks(), abandoned, [](FakeSession&) {});
  later.cancel();
  EXPECT_EQ(session.breaks, 1);
}

TEST(GuardedRun, NothingIsSentOrTakenOnceStopped) {
  auto pool = fake_pool();
  const core::CancelToken cancel;
  {
    GuardedRun<FakeSession, FakeError> run{.pool = *pool, .cancel = cancel, .deadline = core::Deadline::after(0s),
                                           .hooks = fake_hooks()};
    bool sent = false;
    try {
      run.guarded(core::Deadline::after(60s), [&](FakeSession&) { sent = true; });
      ADD_FAILURE() << "no error";
    } catch (const core::AppError& error) {
      EXPECT_TRUE(error.timed_out());
    }
    cancel.cancel();
    try {
      run.guarded(core::Deadline::after(60s), [&](FakeSession&) { sent = true; });
      ADD_FAILURE() << "no error";
    } catch (const core::AppError& error) {
      EXPECT_TRUE(error.cancelled());
    }
    EXPECT_FALSE(sent);
  }
  EXPECT_EQ(pool->open_count(), 0u);
}

TEST(GuardedRun, KeepsOneSessionAndHandsItBackOnlyWhenHealthy) {
  struct Case {
    std::string_view name;
    bool abandon;
    bool change_session;
    bool fail_reset;
    std::size_t idle_after;
  };
  for (const Case& c : std::initializer_list<Case>{{"healthy", false, false, false, 1},
                                                   {"abandoned", true, false, false, 0},
                                                   {"session changed", false, true, false, 0},
                                                   {"reset failed", false, false, true, 0}}) {
    SCOPED_TRACE(c.name);
    auto pool = fake_pool();
    const core::CancelToken cancel;
    FakeSession* first = nullptr;
    {
      GuardedRun<FakeSession, FakeError> run{.pool = *pool, .cancel = cancel,
                                             .deadline = core::Deadline::after(60s), .hooks = fake_hooks()};
      const int answer = run.guarded(core::Deadline::after(60s), [&](FakeSession& session) {
        first = &session;
        session.fail_reset = c.fail_reset;
        return 7;
      });
      EXPECT_EQ(answer, 7);
      run.guarded(core::Deadline::after(60s), [&](FakeSession& session) { EXPECT_EQ(&session, first); });
      if (c.abandon) {
        EXPECT_THROW(run.guarded(core::Deadline::after(60s), [](FakeSession&) { throw FakeError("cut", true, false); }),
                     core::AppError);
      }
      run.session_changed = c.change_session;
      EXPECT_EQ(pool->open_count(), 1u);
    }
    EXPECT_EQ(pool->idle_count(), c.idle_after);
    EXPECT_EQ(pool->open_count(), c.idle_after);
  }
}

}  // namespace
}  // namespace quorvel::db::pool

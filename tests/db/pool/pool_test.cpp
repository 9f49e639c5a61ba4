/*
 * Drives the connection pool through fake connections, so its rules can be checked without a
 * server. Hooks number the connections as they open, count their calls and can be told to fail;
 * tests then take leases and give them back, abandon or discard them, and compare ids, counts and
 * error texts with what the pool should have done. Threaded tests line up their steps through the
 * pool's waiting count, a condition variable or semaphores, not through fixed sleeps. Hooks hold
 * references to state in the test, so that state is declared before the pool and must outlive it.
 */
#include "db/pool/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "core/app_error.hpp"

namespace quorvel::db::pool {
namespace {

using namespace std::chrono_literals;

// A stand-in connection: a number, and whether it still "answers".
struct FakeConn {
  // The open hooks number from 1, so a repeated id means a reused connection and a higher one
  // means a new connection.
  int id = 0;
  bool alive = true;
};

// Atomic because some tests acquire on several threads. The two flags can be switched between
// acquires, as the hooks read them on every call.
struct Counters {
  std::atomic<int> opened{0};
  std::atomic<int> after_connect{0};
  std::atomic<int> before_acquire{0};
  std::atomic<bool> fail_open{false};
  std::atomic<bool> fail_after_connect{false};
};

// The hooks keep a reference to `counters`, and two pools may share one set: their ids then run on
// in a single sequence.
std::shared_ptr<Pool<FakeConn>> make_fake_pool(Counters& counters, PoolSettings settings = {}) {
  PoolHooks<FakeConn> hooks{
      .open =
          [&counters](const core::Deadline&) {
            // Thrown before the number is taken, so a refused open uses up no id and does not
            // count as opened.
            if (counters.fail_open) throw core::AppError::connection("refused");
            return std::make_unique<FakeConn>(FakeConn{.id = ++counters.opened});
          },
      .after_connect =
          [&counters](FakeConn&, const core::Deadline&) {
            // Counted before the failure is thrown, so a failed set-up counts too. Its id is
            // already used up, since the open came first.
            ++counters.after_connect;
            if (counters.fail_after_connect) throw core::AppError::connection("read-only refused");
          },
      .is_alive = [](FakeConn& conn, const core::Deadline&) { return conn.alive; },
      .before_acquire =
          [&counters](FakeConn&, const ConnectionAge&, const core::Deadline&) {
            ++counters.before_acquire;
            return true;
          },
      .server_id = [](const FakeConn& conn) { return "s" + std::to_string(conn.id); }};
  return make_pool<FakeConn>(settings, std::move(hooks));
}

// Turns the outcome of an action into text that can be compared, "no error" when nothing was
// thrown. Other exception types pass through, which on a plain thread would end the program.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::AppError& error) {
    return error.display();
  }
  return "no error";
}

TEST(Pool, ReusesAGivenBackConnectionAndDiscardsAnAbandonedOne) {
  Counters counters;
  auto pool = make_fake_pool(counters);
  {
    Lease<FakeConn> lease = pool->acquire(core::Deadline::after(1s));
    EXPECT_EQ(lease->id, 1);
    lease.give_back();
  }
  {
    Lease<FakeConn> lease = pool->acquire(core::Deadline::after(1s));
    EXPECT_EQ(lease->id, 1);
    EXPECT_EQ(counters.before_acquire, 1);  // idle hand-outs only
    // Destroyed without give_back: its request was abandoned.
  }
  EXPECT_EQ(pool->open_count(), 0u);
  // The abandoned connection 1 is gone, so this opens number 2. Set-up has then run twice, once
  // per opened connection and not for the reuse of 1.
  EXPECT_EQ(pool->acquire(core::Deadline::after(1s))->id, 2);
  EXPECT_EQ(counters.after_connect, 2);
}

TEST(Pool, NeverOpensMoreThanTheLimitAndTimesOutWaiting) {
  Counters counters;
  auto pool = make_fake_pool(counters, PoolSettings{.max_open = 2, .acquire_timeout = 50ms});
  Lease<FakeConn> first = pool->acquire(core::Deadline::after(1s));
  Lease<FakeConn> second = pool->acquire(core::Deadline::after(1s));
  // The pool's own 50 ms limit ends this wait long before the caller's 10 s deadline.
  EXPECT_EQ(error_of([&] { pool->acquire(core::Deadline::after(10s)); }),
            "Connection error: pool timed out while waiting for an open connection");
  EXPECT_EQ(pool->open_count(), 2u);
  EXPECT_EQ(counters.opened, 2);
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
  Counters counters;
  auto pool = make_fake_pool(counters, PoolSettings{.max_open = 1});
  // Takes the only place, so that all four waiters have to queue.
  Lease<FakeConn> held = pool->acquire(core::Deadline::after(1s));
  std::vector<int> served;
  std::mutex served_mutex;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      Lease<FakeConn> lease = pool->acquire(core::Deadline::after(10s));
      {
        std::lock_guard guard(served_mutex);
        // Recorded while the lease is still held: with one connection the next waiter cannot be
        // served before the give-back, so the vector holds the true order of service.
        served.push_back(i);
      }
      lease.give_back();
    });
    // The next waiter starts only once this one has queued.
    while (pool->waiting_count() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  held.give_back();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
}

// The check of an idle connection is a round trip on a read-only session:
// a waiter must not queue behind another's check while a connection is idle.
TEST(Pool, AnIdleConnectionsCheckHoldsUpNoWaiterBehindIt) {
  // Guards `checks` and `second_served`, which the hook and the test body share across threads.
  std::mutex mutex;
  std::condition_variable changed;
  int checks = 0;
  bool second_served = false;
  PoolHooks<FakeConn> hooks{
      .open = [next = 0](const core::Deadline&) mutable { return std::make_unique<FakeConn>(FakeConn{.id = ++next}); },
      .before_acquire =
          [&](FakeConn&, const ConnectionAge&, const core::Deadline&) {
            std::unique_lock lock(mutex);
            // Only the first check blocks; later ones pass at once.
            if (++checks > 1) return true;
            changed.notify_all();
            // The first check lasts until the second waiter is served; a
            // pool that queues it behind this check fails its acquire first.
            changed.wait_for(lock, 20s, [&] { return second_served; });
            return true;
          }};
  auto pool = make_pool<FakeConn>(PoolSettings{.max_open = 2}, std::move(hooks));
  {
    // Both leases are held together so that two connections open; giving both back leaves two idle
    // ones.
    Lease<FakeConn> first = pool->acquire(core::Deadline::after(1s));
    Lease<FakeConn> second = pool->acquire(core::Deadline::after(1s));
    first.give_back();
    second.give_back();
  }
  std::thread checking([&] { pool->acquire(core::Deadline::after(30s)).give_back(); });
  {
    std::unique_lock lock(mutex);
    // Goes on only once the first check is under way, otherwise the acquire below might itself
    // become the blocked one.
    changed.wait(lock, [&] { return checks == 1; });
  }
  std::string outcome = "served";
  try {
    // The 10 s deadline is shorter than the 20 s the first check may last, so a pool that queues
    // this caller shows up as an error and not as a slow success.
    pool->acquire(core::Deadline::after(10s)).give_back();
  } catch (const core::AppError& error) {
    outcome = error.display();
  }
  {
    std::lock_guard lock(mutex);
    // Set after a failure as well, so the blocked check ends and the join below does not wait out
    // its 20 s.
    second_served = true;
  }
  changed.notify_all();
  checking.join();
  EXPECT_EQ(outcome, "served");
  EXPECT_EQ(pool->open_count(), 2u);
}

// A give-back wakes the head of the queue only. When the head leaves with
// a wake-up it did not use (a second connection came back before it woke,
// or it gave up), the next waiter must get it, or it sleeps beside an idle
// connection until its deadline.
TEST(Pool, AWaiterThatLeavesHandsTheWakeUpOnToTheNext) {
  enum class HeadLeaves { kWithOneOfTwoConnections, kOnCancel };
  // Which wake-up arrives first depends on thread timing, so each case is repeated to meet
  // different interleavings.
  constexpr int kRounds = 20;
  for (const HeadLeaves how : {HeadLeaves::kWithOneOfTwoConnections, HeadLeaves::kOnCancel}) {
    SCOPED_TRACE(how == HeadLeaves::kOnCancel ? "on cancel" : "with one of two connections");
    for (int round = 0; round < kRounds; ++round) {
      Counters counters;
      auto pool = make_fake_pool(counters, PoolSettings{.max_open = 2, .max_lifetime = 1h});
      Lease<FakeConn> first = pool->acquire(core::Deadline::after(1s));
      Lease<FakeConn> second = pool->acquire(core::Deadline::after(1s));
      core::CancelToken head_cancel;
      // Lives outside the thread, so a connection the head obtained stays lent after the thread
      // ends and cannot serve the next waiter by being dropped.
      Lease<FakeConn> head_lease;
      std::thread head([&] { error_of([&] { head_lease = pool->acquire(core::Deadline::after(30s), &head_cancel); }); });
      while (pool->waiting_count() != 1) std::this_thread::yield();
      std::string next_outcome;
      // Starts once the head has queued, so it is second in line. A lost wake-up would show as its
      // acquire failing at the 5 s deadline.
      std::thread next([&] { next_outcome = error_of([&] { pool->acquire(core::Deadline::after(5s)); }); });
      while (pool->waiting_count() != 2) std::this_thread::yield();
      // Both wake-ups reach the head unless it is quicker than these calls.
      first.give_back();
      if (how == HeadLeaves::kOnCancel) {
        head_cancel.cancel();
      } else {
        second.give_back();
      }
      // The head thread writes `head_lease`, so it must have ended before the lease is touched
      // here.
      head.join();
      // A head quicker than the cancel holds the only connection given back.
      if (how == HeadLeaves::kOnCancel) head_lease.give_back();
      next.join();
      ASSERT_EQ(next_outcome, "no error") << "round " << round;
    }
  }
}

TEST(Pool, FailedOpenOrAfterConnectFreesItsPlace) {
  Counters counters;
  // With a single place, a failure that kept it would make the next acquire wait and report a
  // timeout instead of the expected text.
  auto pool = make_fake_pool(counters, PoolSettings{.max_open = 1});
  counters.fail_open = true;
  EXPECT_EQ(error_of([&] { pool->acquire(core::Deadline::after(1s)); }), "Connection error: refused");
  counters.fail_open = false;
  counters.fail_after_connect = true;
  EXPECT_EQ(error_of([&] { pool->acquire(core::Deadline::after(1s)); }), "Connection error: read-only refused");
  counters.fail_after_connect = false;
  EXPECT_EQ(pool->open_count(), 0u);
  EXPECT_NO_THROW(pool->acquire(core::Deadline::after(1s)));
}

TEST(Pool, DeadOrExpiredIdleConnectionsAreReplaced) {
  Counters counters;
  auto pool = make_fake_pool(counters, PoolSettings{.idle_timeout = 1h, .max_lifetime = 1h});
  {
    Lease<FakeConn> lease = pool->acquire(core::Deadline::after(1s));
    lease->alive = false;
    lease.give_back();
  }
  EXPECT_EQ(pool->acquire(core::Deadline::after(1s))->id, 2);
  // The counters are shared with the first pool, which has used ids 1 and 2. This pool opens 3,
  // which a zero idle timeout expires at once, so the next acquire must open 4.
  auto short_lived = make_fake_pool(counters, PoolSettings{.idle_timeout = 0ms});
  short_lived->acquire(core::Deadline::after(1s)).give_back();
  const int before = counters.opened;
  EXPECT_EQ(short_lived->acquire(core::Deadline::after(1s))->id, before + 1);
  EXPECT_EQ(short_lived->idle_count(), 0u);
}

TEST(Pool, CancelStopsAWaitAndCloseRefusesLaterAcquires) {
  Counters counters;
  auto pool = make_fake_pool(counters, PoolSettings{.max_open = 1});
  Lease<FakeConn> held = pool->acquire(core::Deadline::after(1s));
  core::CancelToken cancel;
  // Cancelled before the acquire starts, so the outcome does not depend on timing.
  cancel.cancel();
  EXPECT_EQ(error_of([&] { pool->acquire(core::Deadline::after(10s), &cancel); }), "Query error: Query cancelled");
  held.give_back();
  pool->close();
  EXPECT_EQ(pool->open_count(), 0u);
  EXPECT_EQ(error_of([&] { pool->acquire(core::Deadline::after(1s)); }),
            "Connection error: attempted to acquire a connection on a closed pool");
}

TEST(Pool, CancelsRacingWaitingAcquiresNeverFreezeThePool) {
  constexpr int kRounds = 100;
  constexpr int kWaiters = 30;
  Counters counters;
  auto pool = make_fake_pool(counters, PoolSettings{.max_open = 1});
  // Held through all rounds, so no waiter can be served and a cancel is the expected way out.
  Lease<FakeConn> held = pool->acquire(core::Deadline::after(1s));
  // The same waiters serve every round: starting a thread a waiter a round
  // (3,000 threads) took most of this test's time under the sanitizers.
  std::vector<std::unique_ptr<core::CancelToken>> tokens(kWaiters);
  std::vector<std::string> errors(kWaiters);
  // Made whole before any waiter starts: a waiter reads the vector.
  std::vector<std::unique_ptr<std::binary_semaphore>> go;
  // Semaphores cannot be moved, so the vector holds pointers to them.
  for (int w = 0; w < kWaiters; ++w) go.push_back(std::make_unique<std::binary_semaphore>(0));
  std::counting_semaphore<kWaiters> answered(0);
  // Declared after the state the waiters use, so these threads are joined before that state is
  // destroyed.
  std::vector<std::jthread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        go[w]->acquire();
        errors[w] = error_of([&] { pool->acquire(core::Deadline::after(30s), tokens[w].get()); });
        // Released after the error is written, which makes it visible to the main thread once it
        // has taken all 30 answers.
        answered.release();
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    for (int w = 0; w < kWaiters; ++w) {
      // Last round's token is already cancelled. Replacing it is possible because every waiter has
      // answered and none still uses the old one.
      tokens[w] = std::make_unique<core::CancelToken>();
      go[w]->release();
    }
    // Follows the releases directly, so cancels can land before, during or after a waiter joins
    // the queue.
    for (const auto& token : tokens) token->cancel();
    for (int w = 0; w < kWaiters; ++w) {
      // A frozen pool cannot be failed and unwound: report it and end.
      if (!answered.try_acquire_for(10s)) {
        std::fprintf(stderr, "round %d: a cancelled acquire did not return within 10 s\n", round);
        std::_Exit(1);
      }
    }
    for (const std::string& error : errors) EXPECT_EQ(error, "Query error: Query cancelled") << "round " << round;
  }
  EXPECT_EQ(pool->open_count(), 1u);
}

TEST(Pool, KnowsTheServerIdOfEveryOpenConnectionIdleOrLent) {
  Counters counters;
  auto pool = make_fake_pool(counters, PoolSettings{.max_lifetime = 1h});
  // Sorted so that the comparisons do not depend on the order in which the pool lists its members.
  const auto sorted_ids = [&] {
    std::vector<std::string> ids = pool->member_server_ids();
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  Lease<FakeConn> first = pool->acquire(core::Deadline::after(1s));
  Lease<FakeConn> second = pool->acquire(core::Deadline::after(1s));
  EXPECT_EQ(sorted_ids(), (std::vector<std::string>{"s1", "s2"}));
  first.give_back();
  EXPECT_EQ(sorted_ids(), (std::vector<std::string>{"s1", "s2"}));
  second.discard();
  EXPECT_EQ(sorted_ids(), std::vector<std::string>{"s1"});
  Lease<FakeConn> again = pool->acquire(core::Deadline::after(1s));
  // This is connection 1 again, the only idle one. Marked dead, it is replaced on the next acquire
  // by number 3, since 2 was used by the discarded one.
  again->alive = false;
  again.give_back();
  // The idle connection fails its liveness check and is closed; a new one opens.
  Lease<FakeConn> third = pool->acquire(core::Deadline::after(1s));
  EXPECT_EQ(sorted_ids(), std::vector<std::string>{"s3"});
  third.give_back();
  pool->close();
  EXPECT_TRUE(pool->member_server_ids().empty());
}

}  // namespace
}  // namespace quorvel::db::pool

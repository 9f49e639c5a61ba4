#include "db/network/run_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/pool/pool.hpp"

namespace quorvel::db::network {
namespace {

struct FakeInterrupted {};

// What one session of the fake server answers, and how many round trips
// it was asked for.
struct SessionState {
  bool answers = true;
  bool read_only = true;
  int round_trips = 0;
};

// A session of the fake server: every call is a round trip.
struct FakeSession {
  std::shared_ptr<SessionState> state{};
  void exec(std::string_view, SocketWaiter&) {
    ++state->round_trips;
    if (!state->answers) throw core::AppError::query("server closed the connection unexpectedly");
  }
  bool try_exec(std::string_view sql, SocketWaiter& waiter) {
    exec(sql, waiter);
    return true;
  }
  bool is_alive(const core::Deadline&) {
    ++state->round_trips;
    return state->answers;
  }
};

bool still_read_only(FakeSession& session, SocketWaiter& waiter) {
  try {
    session.exec("SHOW default_transaction_read_only", waiter);
  } catch (const core::AppError&) {
    return false;
  }
  return session.state->read_only;
}

// A hand-out of an idle session costs one round trip; a session that died
// or was switched read-write is closed and a new one opened in its place.
TEST(SessionPoolHooks, AnIdleHandOutCostsOneRoundTripAndRefusesWhatTheChecksRefused) {
  struct Case {
    std::string_view name;
    bool read_only_pool;
    bool answers;
    bool stays_read_only;
    bool same_session;
  };
  for (const Case& c : std::initializer_list<Case>{{"read-only, alive", true, true, true, true},
                                                   {"read-only, dead", true, false, true, false},
                                                   {"switched read-write", true, true, false, false},
                                                   {"writable, alive", false, true, false, true},
                                                   {"writable, dead", false, false, false, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<SessionState>> sessions;
    auto pool = pool::make_pool<FakeSession>(
        network_pool_settings(5),
        session_pool_hooks<FakeSession, FakeInterrupted>(
            [&](const core::Deadline&) {
              sessions.push_back(std::make_shared<SessionState>());
              return std::make_unique<FakeSession>(FakeSession{.state = sessions.back()});
            },
            c.read_only_pool, "SET default_transaction_read_only = on", &still_read_only,
            std::make_shared<SessionZoneState>(), [] { return std::optional<std::string>(); }));
    pool->acquire(core::Deadline::after(std::chrono::seconds(5))).give_back();
    const std::shared_ptr<SessionState> first = sessions.front();
    first->round_trips = 0;
    first->answers = c.answers;
    first->read_only = c.stays_read_only;

    const pool::Lease<FakeSession> lease = pool->acquire(core::Deadline::after(std::chrono::seconds(5)));
    EXPECT_EQ(first->round_trips, 1);
    EXPECT_EQ(lease->state == first, c.same_session);
    EXPECT_EQ(sessions.size(), c.same_session ? 1u : 2u);
    EXPECT_EQ(pool->open_count(), 1u);
  }
}

}  // namespace
}  // namespace quorvel::db::network

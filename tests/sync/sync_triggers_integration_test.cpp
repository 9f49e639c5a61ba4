// The synchronisation triggers over the real binary: debounced background
// runs and their events, `cloud_sync_now`, and what closing the main window
// does while changes are pending. Each test starts the binary with durations
// of its own (BinarySyncTimings): short where the test only waits for them,
// long beside anything a loaded machine could delay where the premise is
// that a wait has not ended yet, and the exit flush's deadline short only
// where a test waits for it to pass.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_cloud.hpp"
#include "store/local_store.hpp"
#include "store/writes.hpp"
#include "support/scoped_env.hpp"
#include "sync/binary_machine.hpp"

namespace quorvel::sync {
namespace sync_triggers_integration_test {

using namespace std::chrono_literals;
using testing::BinaryMachine;
using testing::BinarySyncTimings;
using testing::kNeverMs;
using testing::QuorvelProcess;

constexpr const char* kCloseRequest = R"({"window":"close-requested"})";
// How long a test watches, after the last run it expects, for one that must
// not come: a rerun, or a timer that should have given way, starts within it.
constexpr auto kQuiet = 1500ms;
// The deadline of the tests that wait for the exit flush to give up; the
// flush's pull and push reach the cloud in a fraction of it.
constexpr std::int64_t kShortDeadlineMs = 3000;

// A loopback address where nothing listens.
std::string closed_address() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

class SyncTriggers : public ::testing::Test {
 protected:
  SyncTriggers() { cloud.add_account("u1", "ana@example.test", "access-u1", "refresh-u1"); }

  // A signed-in machine with the connection "c1" and synchronisation on, its
  // first run done: the background run that turning synchronisation on asks
  // for, or, with a debounce of seconds, a direct run, which supersedes it.
  // The connection is written before the binary starts: saved through it,
  // each record would mark the profile changed, and with a short debounce
  // end in a run (and an event) of its own.
  QuorvelProcess& start_synced(BinaryMachine& machine, const BinarySyncTimings& timings = {}) {
    {
      const store::SharedStore store = store::open_store(machine.profile_dir());
      store::store_upsert_workspace(*store, {.id = "w1", .name = "W"});
      store::store_upsert_project(*store, {.id = "p1", .workspace_id = "w1", .name = "P"});
      store::store_upsert_connection(*store, {.id = "c1", .project_id = "p1", .name = "C", .host = "db", .port = 5432,
                                              .username = "u", .database = "d"});
    }
    QuorvelProcess& q = machine.start(timings);
    machine.enable_sync();
    if (timings.debounce_ms >= 2000) {
      EXPECT_TRUE(q.ok("cloud_sync_now").is_object());
    } else {
      EXPECT_EQ(machine.next_synced().at("ok"), true);
    }
    return q;
  }
  std::vector<fakes::RecordedRequest> pushes() { return cloud.http().requests_to("/sync/push"); }
  void save_favorite(QuorvelProcess& q, const std::string& id) {
    q.ok("save_query_favorite", R"({"connectionId":"c1","name":"Q","sql":"select 1","id":")" + id + R"("})");
  }
  // The ids of the favorites in a push body.
  static std::vector<std::string> favorites_in(const std::string& body) {
    std::vector<std::string> ids;
    const core::Json parsed = core::parse_json(body);
    for (const core::Json& change : parsed.at("changes")) {
      if (change.at("resource") == "favorite") ids.push_back(change.at("id").get<std::string>());
    }
    return ids;
  }
  static fakes::FakeHttpStep hanging_answer() {
    return fakes::FakeHttpStep{.status = 200, .headers = {{"Content-Type", "application/json"}}, .hang = true};
  }

  fakes::FakeCloud cloud;
  testing::ScopedEnv address{"QUORVEL_CLOUD_API_URL", cloud.base_url().c_str()};
};

// The debounce is long beside the changes' spacing, so the saves fall inside
// one wait however slowly a loaded machine answers them.
TEST_F(SyncTriggers, ChangesAFewHundredMillisecondsApartGiveOneRunAfterTheLast) {
  const BinarySyncTimings timings{.debounce_ms = 2000};
  BinaryMachine machine;
  QuorvelProcess& q = start_synced(machine, timings);
  const std::size_t before = pushes().size();
  std::chrono::steady_clock::time_point last_change;
  for (const char* id : {"f1", "f2", "f3"}) {
    if (std::string_view(id) != "f1") std::this_thread::sleep_for(300ms);
    last_change = std::chrono::steady_clock::now();
    save_favorite(q, id);
  }
  const core::Json event = machine.next_synced();
  EXPECT_EQ(event.dump(), R"({"ok":true,"conflicts":0,"conflictSummaries":[],"error":null,"pendingSync":false})");
  ASSERT_EQ(pushes().size(), before + 1);
  EXPECT_GE(pushes().back().received - last_change, std::chrono::milliseconds(timings.debounce_ms));
  EXPECT_EQ(favorites_in(pushes().back().body), (std::vector<std::string>{"f3", "f2", "f1"}));
  EXPECT_FALSE(q.next_event("cloud-synced", kQuiet).has_value());
}

// The cloud holds the push until the second change is saved: it always
// lands during the run.
TEST_F(SyncTriggers, AChangeDuringASlowPushGivesOneMoreRun) {
  BinaryMachine machine;
  QuorvelProcess& q = start_synced(machine);
  const std::size_t before = pushes().size();
  cloud.with_state([](fakes::FakeCloudState& s) { s.hold_next["/sync/push"] = "push"; });
  save_favorite(q, "f1");
  ASSERT_TRUE(cloud.http().await_requests("/sync/push", before + 1, 20s));
  save_favorite(q, "f2");
  cloud.http().release("push");
  EXPECT_EQ(machine.next_synced().at("ok"), true);
  EXPECT_EQ(machine.next_synced().at("ok"), true);
  ASSERT_EQ(pushes().size(), before + 2);
  EXPECT_EQ(favorites_in(pushes().back().body), (std::vector<std::string>{"f2"}));
  EXPECT_FALSE(q.next_event("cloud-synced", kQuiet).has_value());
}

// The debounce is long beside the step from the save to the direct run, and
// the test watches past its end: the background run the save asked for
// never comes.
TEST_F(SyncTriggers, SyncNowAfterAChangeIsTheOnlyRun) {
  const BinarySyncTimings timings{.debounce_ms = 2000};
  BinaryMachine machine;
  QuorvelProcess& q = start_synced(machine, timings);
  const std::size_t before = pushes().size();
  const auto saved = std::chrono::steady_clock::now();
  save_favorite(q, "f1");
  EXPECT_EQ(q.ok("cloud_sync_now").at("pushed"), 1);
  const auto watched = saved + std::chrono::milliseconds(timings.debounce_ms) + kQuiet - std::chrono::steady_clock::now();
  EXPECT_FALSE(q.next_event("cloud-synced", std::chrono::duration_cast<std::chrono::milliseconds>(watched)).has_value());
  EXPECT_EQ(pushes().size(), before + 1);
}

TEST_F(SyncTriggers, WhenSwitchedOffOrSignedOutNothingIsSent) {
  struct Case {
    std::string name;
    bool signed_in;
    std::string event;
  };
  for (const Case& c : std::vector<Case>{
           {"switched off", true, R"({"ok":true,"conflicts":0,"conflictSummaries":[],"error":null,"pendingSync":false})"},
           {"no tokens", false, R"({"ok":false,"conflicts":0,"conflictSummaries":[],"error":null,"pendingSync":false})"}}) {
    SCOPED_TRACE(c.name);
    BinaryMachine machine("u1", c.signed_in);
    QuorvelProcess& q = machine.start();
    if (!c.signed_in) machine.enable_sync();
    save_favorite(q, "f1");
    EXPECT_EQ(machine.next_synced().dump(), c.event);
    EXPECT_EQ(machine.entry("cloud-pending-sync"), std::nullopt);
    EXPECT_EQ(q.finish(), 0);
  }
  EXPECT_TRUE(cloud.http().requests().empty());
}

TEST_F(SyncTriggers, ClosingWithNothingToPushEndsTheProgramAtOnce) {
  struct Case {
    std::string name;
    bool signed_in;
    bool sync_on;
  };
  for (const Case& c : std::vector<Case>{{"no session", false, true}, {"switched off", true, false}, {"nothing pending", true, true}}) {
    SCOPED_TRACE(c.name);
    BinaryMachine machine("u1", c.signed_in);
    QuorvelProcess& q = c.signed_in && c.sync_on ? start_synced(machine) : machine.start();
    if (!c.signed_in) machine.enable_sync();
    if (!c.sync_on) save_favorite(q, "pending");
    const std::size_t before = pushes().size();
    q.send_line(kCloseRequest);
    EXPECT_EQ(q.wait_exit(10s), 0);
    EXPECT_EQ(pushes().size(), before);
  }
}

// No background run starts before the close: the flush itself pushes.
TEST_F(SyncTriggers, PendingChangesHoldTheCloseUntilTheyArePushed) {
  BinaryMachine machine;
  QuorvelProcess& q = start_synced(machine, {.debounce_ms = kNeverMs});
  const std::size_t before = pushes().size();
  save_favorite(q, "f1");
  q.send_line(kCloseRequest);
  q.send_line(kCloseRequest);
  EXPECT_EQ(q.wait_exit(30s), 0);
  ASSERT_EQ(pushes().size(), before + 1);
  EXPECT_EQ(favorites_in(pushes().back().body), (std::vector<std::string>{"f1"}));
  EXPECT_EQ(machine.entry("cloud-pending-sync"), std::nullopt);
}

// No background run starts before the close, so the push past the deadline
// is the flush's own; the next start retries after its start-up delay.
TEST_F(SyncTriggers, APushPastTheDeadlineIsCancelledAndTheNextStartPushesAgain) {
  BinaryMachine machine;
  QuorvelProcess& q = start_synced(machine, {.debounce_ms = kNeverMs, .exit_flush_deadline_ms = kShortDeadlineMs});
  const std::size_t before = pushes().size();
  cloud.http().script("/sync/push", {hanging_answer()});
  save_favorite(q, "f1");
  q.send_line(kCloseRequest);
  EXPECT_EQ(q.wait_exit(40s), 0);
  EXPECT_NE(machine.log().find("[cloud exit-flush] timed out\n"), std::string::npos) << machine.log();
  EXPECT_TRUE(cloud.http().await_hangups(1, 10s));
  EXPECT_EQ(machine.entry("cloud-pending-sync"), "1");

  const BinarySyncTimings restart{.startup_delay_ms = 300};
  const auto started = std::chrono::steady_clock::now();
  machine.start(restart);
  ASSERT_TRUE(cloud.http().await_requests("/sync/push", before + 2, 30s));
  EXPECT_GE(pushes().back().received - started, std::chrono::milliseconds(restart.startup_delay_ms));
  EXPECT_EQ(favorites_in(pushes().back().body), (std::vector<std::string>{"f1"}));
  EXPECT_EQ(machine.next_synced().at("pendingSync"), false);
}

// "f1" is left pending by a run that was killed, so the close finds it
// without a background run in flight whatever the load; the binary then
// runs with a short debounce, which ends for "f2" while the close is held.
TEST_F(SyncTriggers, AChangeSavedWhileTheCloseIsHeldStartsNoRunAfterTheFlush) {
  BinaryMachine machine;
  save_favorite(start_synced(machine, {.debounce_ms = kNeverMs}), "f1");
  const std::size_t before = pushes().size();
  QuorvelProcess& q = machine.start({.exit_flush_deadline_ms = kShortDeadlineMs});
  cloud.http().script("/sync/push", {hanging_answer()});
  q.send_line(kCloseRequest);
  ASSERT_TRUE(cloud.http().await_requests("/sync/push", before + 1, 20s));
  const std::size_t sent = cloud.http().requests().size();
  save_favorite(q, "f2");
  EXPECT_EQ(q.wait_exit(40s), 0);
  EXPECT_TRUE(cloud.http().await_hangups(1, 10s));
  // Not even the first request of another run.
  EXPECT_EQ(cloud.http().requests().size(), sent);
  EXPECT_EQ(favorites_in(pushes().back().body), (std::vector<std::string>{"f1"}));
  EXPECT_EQ(machine.entry("cloud-pending-sync"), "1");
}

TEST_F(SyncTriggers, AnUnreachableCloudLeavesThePendingMarkAtClose) {
  testing::ScopedEnv unreachable("QUORVEL_CLOUD_API_URL", closed_address().c_str());
  BinaryMachine machine;
  QuorvelProcess& q = machine.start();
  machine.enable_sync();
  const core::Json event = machine.next_synced();
  EXPECT_EQ(event.at("error"), "Store error: CLOUD_NETWORK");
  EXPECT_EQ(event.at("pendingSync"), true);
  q.send_line(kCloseRequest);
  EXPECT_EQ(q.wait_exit(30s), 0);
  EXPECT_NE(machine.log().find("[cloud exit-flush] sync failed: Store error: CLOUD_NETWORK\n"), std::string::npos)
      << machine.log();
  EXPECT_EQ(machine.entry("cloud-pending-sync"), "1");
}

TEST_F(SyncTriggers, ABackgroundRunPastTheDeadlineIsLeftAndCancelledAtExit) {
  BinaryMachine machine;
  QuorvelProcess& q = start_synced(machine, {.exit_flush_deadline_ms = kShortDeadlineMs});
  const std::size_t before = pushes().size();
  cloud.http().script("/sync/push", {hanging_answer()});
  save_favorite(q, "f1");
  ASSERT_TRUE(cloud.http().await_requests("/sync/push", before + 1, 20s));
  q.send_line(kCloseRequest);
  EXPECT_EQ(q.wait_exit(40s), 0);
  EXPECT_NE(machine.log().find("[cloud exit-flush] timed out waiting for in-flight sync\n"), std::string::npos)
      << machine.log();
  EXPECT_TRUE(cloud.http().await_hangups(1, 10s));
  EXPECT_EQ(pushes().size(), before + 1);
  EXPECT_EQ(machine.entry("cloud-pending-sync"), "1");
}

}  // namespace sync_triggers_integration_test
}  // namespace quorvel::sync

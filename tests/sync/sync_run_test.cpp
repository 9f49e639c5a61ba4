/*
 * Runs whole synchronisations against a fake cloud and checks the order of requests, the session
 * handling, the merge of both sides and the vault entries left behind. A run checks the session if
 * needed, pulls, pushes and then fetches the model configuration. Its state between runs lives in
 * the vault: the tokens, the time of the last synchronisation, the pending flag and the last
 * error. Tests that need something to happen in mid-run start it on a second thread, wait until
 * the pull has reached the cloud, and act while the answer is held or delayed.
 */
#include "sync/sync_run.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/guest_switch.hpp"
#include "core/json.hpp"
#include "core/time_stamp.hpp"
#include "store/library.hpp"
#include "store/profile.hpp"
#include "store/writes.hpp"
#include "support/sqlite_rows.hpp"
#include "support/sync_profile.hpp"
#include "sync/pending_sync.hpp"
#include "sync/platform_ai_config.hpp"
#include "sync/scheduler.hpp"

namespace quorvel::sync {
namespace sync_run_test {

using testing::Row;

class SyncRun : public ::testing::Test {
 protected:
  std::vector<Row> rows(std::string_view sql) { return testing::sqlite_rows(profile.store_file(), sql); }
  // Gives the error text of a run, or an empty string when it succeeded. Exceptions of other types
  // are not caught and fail the test.
  std::string run_error() {
    try {
      run_cloud_sync(profile.state());
      return "";
    } catch (const core::AppError& error) {
      return error.text();
    }
  }
  // A favorite of connection "c" in the store, marked dirty.
  void edit_favorite(const std::string& id, const std::string& sql) {
    store::store_upsert_query_favorite(profile.store(), {.id = id, .connection_id = "c", .name = id, .sql = sql,
                                                         .created_at = "2030-01-01T00:00:00+00:00",
                                                         .updated_at = core::now_rfc3339_utc()});
    store::store_insert_sync_dirty(profile.store(), "favorite", id);
  }
  // A record the cloud holds as if another machine had pushed it.
  void cloud_record(const std::string& resource, const std::string& id, const std::string& data) {
    cloud.with_state([&](fakes::FakeCloudState& s) {
      s.accounts.at(0).records[resource][id] = {core::parse_json(data), "2000-01-01T00:00:00+00:00", ++s.clock};
    });
  }

  fakes::FakeCloud cloud;
  testing::SyncProfile profile{cloud};
};

TEST_F(SyncRun, WithoutASessionNothingIsSent) {
  // The access token is left alone: a missing refresh token is enough for the run to stop before
  // its first request.
  profile.vault().remove("cloud-refresh-token");
  EXPECT_EQ(run_error(), "CLOUD_NO_SESSION");
  EXPECT_TRUE(cloud.http().requests().empty());
}

// A huge answer is quoted in part: the error, the IPC answer carrying it and
// the log line stay a few hundred bytes, however much the cloud sent.
TEST_F(SyncRun, AHugeAnswerReachesTheErrorOnlyInPart) {
  // 1 << 20 is 1,048,576 bytes, the size both errors must name while staying under 1000 bytes
  // themselves. In the second case it is the length of the detail, not of the body around it.
  const std::string huge(1 << 20, 'x');
  struct Case {
    const char* name;
    std::vector<fakes::FakeHttpStep> answers;
    std::string start;
  };
  for (const Case& c : std::vector<Case>{
           {"a success that is not JSON", {fakes::FakeHttpStep::json(200, huge)}, "cloud json: "},
           {"an error's detail",
            std::vector<fakes::FakeHttpStep>(3, fakes::FakeHttpStep::json(500, R"({"detail":")" + huge + "\"}")),
            "CLOUD_SERVER:xxx"},
       }) {
    SCOPED_TRACE(c.name);
    cloud.http().script("/sync/pull", c.answers);
    const std::string error = run_error();
    EXPECT_TRUE(error.starts_with(c.start)) << error.substr(0, 100);
    EXPECT_LT(error.size(), 1000u);
    EXPECT_NE(error.find("(1048576 bytes)"), std::string::npos) << error.substr(0, 100);
  }
}

// A pull only reads, so an answer that failed after the cloud may have acted
// is asked for again.
TEST_F(SyncRun, APullThatFailedIsSentAgain) {
  // Just the first pull is scripted to fail. The second gets the fake cloud's own answer, which
  // makes the run succeed.
  cloud.http().script("/sync/pull", {fakes::FakeHttpStep::json(500, "{}")});
  EXPECT_EQ(run_error(), "");
  EXPECT_EQ(cloud.http().requests_to("/sync/pull").size(), 2u);
}

TEST_F(SyncRun, AFirstRunPullsFirstThenPushesEverythingAndStoresTheServerTime) {
  // Leftovers of an earlier failed run, set so that the checks below can show a successful run
  // removing them.
  profile.vault().set("cloud-pending-sync", "1");
  profile.vault().set("cloud-last-sync-error", "Store error: CLOUD_NETWORK");
  const SyncRunSummary summary = run_cloud_sync(profile.state());
  std::vector<std::string> order;
  for (const auto& request : cloud.http().requests()) order.push_back(request.method + " " + request.target);
  EXPECT_EQ(order, (std::vector<std::string>{"GET /me", "POST /sync/pull", "POST /sync/push", "GET /me/ai-config"}));
  // No time of a last synchronisation is stored yet, so the pull asks for everything with a null
  // "since".
  EXPECT_EQ(cloud.http().requests_to("/sync/pull").at(0).body, R"({"since":null})");
  // No workspace came, so the local default stays and is pushed with its
  // project, the profile and the settings.
  EXPECT_EQ(summary.pushed, 4u);
  EXPECT_EQ(rows("SELECT name FROM workspaces"), (std::vector<Row>{{"Mi workspace"}}));
  EXPECT_EQ(profile.entry("cloud-last-sync-at"), summary.server_time);
  EXPECT_EQ(profile.entry("cloud-pending-sync"), std::nullopt);
  EXPECT_EQ(profile.entry("cloud-last-sync-error"), std::nullopt);
  EXPECT_EQ(sync_summary_to_json(summary),
            R"({"pushed":4,"pulledWorkspaces":0,"pulledProjects":0,"pulledConnections":0,"pulledFolders":0,"pulledFavorites":0,"tombstones":0,"conflicts":0,"conflictSummaries":[],"serverTime":")" +
                summary.server_time + R"(","deferred":false})");
}

// The session check is a round trip before each run; once the cloud took
// the token, later runs send without it, and where the cloud stops taking
// it a run's own refused request leads where a refused check led: a
// refresh, or the session's end when the refresh is refused too.
TEST_F(SyncRun, TheSessionIsCheckedUntilTheCloudTookTheTokenAndARefusedRequestRefreshesIt) {
  run_cloud_sync(profile.state());
  run_cloud_sync(profile.state());
  // One check for two runs: the second skips it because the cloud already took this token.
  EXPECT_EQ(cloud.http().requests_to("/me").size(), 1u);

  // Changes the token on the cloud's side alone, so the client's stored one is refused while its
  // refresh token still works.
  cloud.with_state([](fakes::FakeCloudState& s) { s.accounts.at(0).sessions.at(0).access_token = "access-other"; });
  run_cloud_sync(profile.state());
  EXPECT_EQ(cloud.http().requests_to("/auth/refresh").size(), 1u);
  const std::optional<std::string> renewed = profile.entry("cloud-access-token");
  EXPECT_NE(renewed, std::nullopt);
  EXPECT_NE(renewed, "access-u1");
  // The last request of the run has to carry the new token; storing it in the vault would not be
  // enough.
  EXPECT_EQ(cloud.http().requests().back().header("authorization"), "Bearer " + renewed.value_or(""));

  cloud.with_state([](fakes::FakeCloudState& s) { s.accounts.at(0).sessions.clear(); });
  // Removed first, so the "1" found below must have been set by the failing run. Both tokens are
  // gone by then, and the flag keeps the unfinished synchronisation on record.
  profile.vault().remove("cloud-pending-sync");
  EXPECT_EQ(run_error(), "CLOUD_UNAUTHORIZED:Invalid refresh token");
  EXPECT_EQ(profile.entry("cloud-access-token"), std::nullopt);
  EXPECT_EQ(profile.entry("cloud-refresh-token"), std::nullopt);
  EXPECT_EQ(profile.entry("cloud-pending-sync"), "1");
}

// Both favorites are edited locally and differ in the cloud. The cloud accepts the push of "mine",
// so the local text stays although the pull brought another; it refuses "theirs", and there its
// own copy replaces the local one.
TEST_F(SyncRun, ALaterRunTakesTheCloudsCopyOnlyOfItsConflicts) {
  // Makes the next run a later one. The workspace, project and connection written below have no
  // dirty mark, so the two favorites are what it pushes.
  run_cloud_sync(profile.state());
  store::store_upsert_workspace(profile.store(), {.id = "w", .name = "W"});
  store::store_upsert_project(profile.store(), {.id = "p", .workspace_id = "w", .name = "P"});
  store::store_upsert_connection(profile.store(), {.id = "c", .project_id = "p", .name = "C"});
  edit_favorite("mine", "select 'local'");
  edit_favorite("theirs", "select 'local'");
  cloud_record("favorite", "mine", R"({"id":"mine","connectionId":"c","sql":"select 'cloud'"})");
  cloud_record("favorite", "theirs", R"({"id":"theirs","connectionId":"c","sql":"select 'cloud'"})");
  cloud.with_state([](fakes::FakeCloudState& s) { s.forced_conflicts[{"favorite", "theirs"}] = "edited elsewhere"; });
  // Read before the second run, which replaces the entry with its own server time.
  const std::string since = *profile.entry("cloud-last-sync-at");
  const SyncRunSummary summary = run_cloud_sync(profile.state());
  EXPECT_EQ(cloud.http().requests_to("/sync/pull").back().body, R"({"since":")" + since + R"("})");
  EXPECT_EQ(summary.conflicts, 1u);
  EXPECT_EQ(summary.conflict_summaries, (std::vector<ConflictSummary>{{"favorite", "theirs", "edited elsewhere"}}));
  EXPECT_EQ(rows("SELECT id, sql FROM query_favorites ORDER BY id"),
            (std::vector<Row>{{"mine", "select 'local'"}, {"theirs", "select 'cloud'"}}));
}

TEST_F(SyncRun, AChangeMarkedDuringARunKeepsThePendingFlag) {
  run_cloud_sync(profile.state());
  // The background run that the mark asks for stays away from this one.
  profile.state().sync->timings.debounce = std::chrono::hours(1);
  // The flag is "1" before the run and is set to "1" again during it, so the run cannot tell the
  // new mark by the value. It must notice that a mark was made, or it would drop a change its push
  // may have missed.
  profile.vault().set("cloud-pending-sync", "1");
  profile.vault().set("cloud-last-sync-error", "old");
  cloud.with_state([](fakes::FakeCloudState& s) { s.hold_next["/sync/pull"] = "pull"; });
  auto run = std::async(std::launch::async, [&] { return run_cloud_sync(profile.state()); });
  // Waits for the second pull, as the first belongs to the run that prepared the profile.
  ASSERT_TRUE(cloud.http().await_requests("/sync/pull", 2, std::chrono::seconds(20)));
  mark_pending_sync(profile.app, profile.vault());
  cloud.http().release("pull");
  run.get();
  EXPECT_EQ(profile.entry("cloud-pending-sync"), "1");
  EXPECT_EQ(profile.entry("cloud-last-sync-error"), std::nullopt);
}

// The configuration comes last, after pull and push are done, so its failure goes to the log and
// the run still counts as a success.
TEST_F(SyncRun, AFailingModelConfigurationLeavesTheRunItsSummary) {
  cloud.http().script("/me/ai-config", {fakes::FakeHttpStep::json(404, R"({"detail":"no plan"})")});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_error(), "");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[cloud sync] platform AI config apply failed: Store error: CLOUD_NOT_FOUND:no plan\n"),
            std::string::npos)
      << log;
}

TEST_F(SyncRun, ThePlatformModelConfigurationReplacesTheModelSettingsAndTheProviderKeys) {
  struct Case {
    std::string answer;
    store::AiSettings expected;
  };
  // The provider is trimmed and lowercased, "  Gemini " giving "gemini", and defaults to "openai".
  // Model names are trimmed too, and a null or absent one clears what was stored.
  for (const Case& c : std::vector<Case>{
           {R"({"provider":"  Gemini ","enabled":true})", {.provider = "gemini", .configured = false}},
           {R"({})", {.provider = "openai", .auto_execute_queries = false}},
           {R"({"provider":"openai","openaiModel":" gpt ","geminiModel":null,"enabled":true,"configured":true})",
            {.provider = "openai", .openai_model = "gpt", .configured = true}},
       }) {
    SCOPED_TRACE(c.answer);
    store::UserProfile stored = store::store_get_user_profile(profile.store());
    // The stored auto_execute_queries is set to the expected value beforehand, so a match shows
    // that the configuration leaves this choice alone. The model name is the opposite: "kept?"
    // must be gone afterwards.
    stored.settings.ai = {.gemini_model = "kept?", .auto_execute_queries = c.expected.auto_execute_queries};
    store::store_update_user_profile(profile.store(), {.settings = stored.settings});
    // Keys for both providers, since both must be removed whichever provider the configuration
    // names.
    profile.vault().set("ai-openai", "sk-user-key");
    profile.vault().set("ai-gemini", "AIza-user-key");
    cloud.with_state([&](fakes::FakeCloudState& s) { s.accounts.at(0).ai_config = c.answer; });
    apply_platform_ai_config(SyncTarget{.store = profile.state().store.current(),
                                        .vault = profile.state().vault,
                                        .schema_index = profile.state().schema_index.current()},
                             cloud::CloudAccess{.base = cloud.base_url(), .access_token = "access-u1"});
    EXPECT_EQ(store::store_get_user_profile(profile.store()).settings.ai, c.expected);
    EXPECT_EQ(profile.entry("ai-openai"), std::nullopt);
    EXPECT_EQ(profile.entry("ai-gemini"), std::nullopt);
  }
  // Takes the answer's text and does no request itself. A null provider reads like an absent one.
  EXPECT_EQ(fetch_platform_ai_config(R"({"provider":null,"enabled":true})"), (MeAiConfig{.enabled = true}));
  try {
    // A repeated member is refused instead of letting one of the two values win, and the error
    // quotes the body.
    fetch_platform_ai_config(R"({"provider":"a","provider":"b"})");
    ADD_FAILURE() << "a repeated member was read";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), R"(cloud json: duplicate field `provider`; body={"provider":"a","provider":"b"})");
  }
}

TEST_F(SyncRun, AProfileSwitchCancelsAndAwaitsTheRunAndTheGuestGetsNothing) {
  run_cloud_sync(profile.state());
  // Visible to the delayed pull, so it would turn up in a store if the run were not stopped.
  cloud_record("workspace", "w-cloud", R"({"id":"w-cloud","name":"From the cloud"})");
  cloud.with_state([](fakes::FakeCloudState& s) { s.delay_next["/sync/pull"] = std::chrono::seconds(10); });
  auto run = std::async(std::launch::async, [&] { return run_cloud_sync(profile.state()); });
  ASSERT_TRUE(cloud.http().await_requests("/sync/pull", 2, std::chrono::seconds(20)));
  // Taken before the switch, because afterwards profile.store_file() names the guest's file.
  const std::filesystem::path user_store = profile.store_file();
  {
    // The hold has to last until the switch is done, so that no new run can start on the store
    // being replaced. The block ends it before the run at the end of the test.
    const app::SyncRunGate::Hold hold = cancel_and_await_sync_run(profile.state());
    app::switch_to_guest_store(profile.state());
  }
  // Cancelled where it stood: without the cancel the delayed pull would
  // have been applied to the user's store.
  try {
    run.get();
    ADD_FAILURE() << "the run went on";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "CLOUD_CANCELLED");
  }
  EXPECT_EQ(testing::sqlite_rows(profile.store_file(), "SELECT name FROM workspaces"),
            (std::vector<Row>{{"Mi workspace"}}));
  EXPECT_EQ(testing::sqlite_rows(user_store, "SELECT COUNT(*) FROM workspaces WHERE id = 'w-cloud'"),
            (std::vector<Row>{{"0"}}));
  // Read after the switch: the guest profile shows no synchronisation time, although the first run
  // had stored one for the user.
  EXPECT_EQ(profile.entry("cloud-last-sync-at"), std::nullopt);
  EXPECT_EQ(profile.entry("cloud-pending-sync"), std::nullopt);
  // A run asked for after the switch works on the guest profile.
  EXPECT_EQ(run_error(), "CLOUD_NO_SESSION");
}

TEST(SyncRunRules, ConflictSummariesAndThePendingFlag) {
  // An entry that lacks members still gets a summary: resource "unknown", an empty id, and
  // "conflict" when the server's error is absent or not a string. An error that is an empty string
  // is kept as it is. Even an entry that is no object is counted.
  EXPECT_EQ(conflict_summaries_of({core::RawJson{R"({"resource":"connection","id":42})"},
                                   core::RawJson{R"({"server":{"error":""}})"},
                                   core::RawJson{R"({"resource":"favorite","id":"f","server":{"error":7}})"},
                                   core::RawJson{R"("odd")"}}),
            (std::vector<ConflictSummary>{{"connection", "42", "conflict"},
                                          {"unknown", "", ""},
                                          {"favorite", "f", "conflict"},
                                          {"unknown", "", "conflict"}}));
  testing::TempDir temp;
  platform::FileCredentialStore credentials(temp.path() / "config");
  vault::Vault vault(credentials);
  vault.set_location(temp.path());
  struct Case {
    std::optional<std::string> value;
    bool pending;
  };
  // "1" and "true" in other letter cases count as pending; "yes", "0" and an absent entry do not.
  for (const Case& c : std::vector<Case>{{"1", true}, {"TRUE", true}, {"True", true}, {"yes", false}, {"0", false},
                                         {std::nullopt, false}}) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    if (c.value) vault.set("cloud-pending-sync", *c.value);
    // The cases share one vault, so the entry of the case before must be removed for this one to
    // test absence.
    if (!c.value) vault.remove("cloud-pending-sync");
    EXPECT_EQ(has_pending_sync(vault), c.pending);
  }
}

}  // namespace sync_run_test
}  // namespace quorvel::sync

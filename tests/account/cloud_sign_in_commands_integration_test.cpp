// Sign-in, registration and the browser poll over the real binary, with the
// stateful fake cloud on loopback: which profile is current afterwards, what
// the account's vault and "active-user.json" hold, the guest merge, the
// older single-profile layout, and the faults of switching profiles (a
// failed switch, two sign-ins at once, a sign-out during the first run, a
// token answer that does not read).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_cloud.hpp"
#include "platform/credential_store.hpp"
#include "store/library.hpp"
#include "store/local_store.hpp"
#include "store/records.hpp"
#include "store/sync_tables.hpp"
#include "store/writes.hpp"
#include "support/cloud_vault.hpp"
#include "support/file_text.hpp"
#include "support/installed_app.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace quorvel {
namespace cloud_sign_in_commands_integration_test {

namespace fs = std::filesystem;
using core::Json;
using fakes::FakeHttpStep;
using testing::QuorvelProcess;

constexpr const char* kPassword = "pw-secret-1";

std::string login_args(const std::string& email, std::optional<bool> merge = std::nullopt,
                       const std::string& password = kPassword) {
  Json input = Json{{"email", email}, {"password", password}};
  if (merge) input["mergeGuest"] = *merge;
  return Json{{"input", input}}.dump();
}

class CloudSignIn : public ::testing::Test {
 protected:
  fs::path data_dir() const { return home.path() / "data/com.tamberworks.quorvel"; }
  fs::path guest_dir() const { return data_dir() / "guest"; }
  fs::path user_dir(const std::string& folder) const { return data_dir() / "users" / folder; }
  fs::path active_user_file() const { return data_dir() / "active-user.json"; }
  std::string log() const { return testing::read_file_text(home.path() / "stderr.log"); }

  QuorvelProcess& start() {
    app.reset();
    app.emplace(home.path(), std::vector<std::string>{}, home.path() / "stderr.log");
    return *app;
  }

  // A profile's vault entry, or none; read as a later run would.
  std::optional<std::string> entry(const fs::path& profile_dir, std::string_view name) {
    vault::Vault vault(credentials);
    vault.set_location(profile_dir);
    try {
      return vault.get(name);
    } catch (const core::AppError&) {
      return std::nullopt;
    }
  }
  void set_entry(const fs::path& profile_dir, std::string_view name, std::string_view value) {
    vault::Vault vault(credentials);
    vault.set_location(profile_dir);
    vault.set(name, value);
  }

  // The workspace names of the current profile, as the front end lists them.
  std::vector<std::string> workspace_names(QuorvelProcess& process) {
    std::vector<std::string> names;
    for (const Json& workspace : process.ok("list_workspaces")) names.push_back(workspace.at("name"));
    std::sort(names.begin(), names.end());
    return names;
  }
  bool lists_workspace(QuorvelProcess& process, const std::string& name) {
    const std::vector<std::string> names = workspace_names(process);
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  fakes::FakeCloud cloud;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", cloud.base_url().c_str()};
  testing::TempDir home;
  platform::FileCredentialStore credentials{home.path() / "config/com.tamberworks.quorvel"};
  std::optional<QuorvelProcess> app;
};

// The merge flag decides whether the guest's work comes along; without a
// guest store (the machine started on another account) there is nothing to
// merge and the sign-in still succeeds.
TEST_F(CloudSignIn, LoginSwitchesToTheAccountMergingOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::optional<bool> merge;
    bool guest_store;
    bool merged;
  };
  int round = 0;
  for (const Case& c : std::vector<Case>{{"mergeGuest absent", std::nullopt, true, false},
                                         {"mergeGuest false", false, true, false},
                                         {"mergeGuest true", true, true, true},
                                         {"mergeGuest true, no guest store", true, false, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() / "data");
    const std::string user = "u-" + std::to_string(++round);
    const std::string email = user + "@x.test";
    cloud.add_password_account(user, email, kPassword);
    if (!c.guest_store) testing::sign_in_binary_profile(home.path(), "other", "access-other", "refresh-other");
    QuorvelProcess& q = start();
    if (c.guest_store) q.ok("save_workspace", R"({"input":{"name":"Guest work","pinned":false}})");

    const Json summary = q.ok("cloud_login", login_args(email, c.merge));
    EXPECT_EQ(summary.at("deferred"), false);
    EXPECT_EQ(lists_workspace(q, "Guest work"), c.merged);
    const Json status = q.ok("cloud_get_status");
    EXPECT_EQ(status.at("loggedIn"), true);
    EXPECT_EQ(status.at("userId"), user);
    EXPECT_EQ(status.at("email"), email);
    EXPECT_EQ(testing::read_file_text(active_user_file()), "{\n  \"user_id\": \"" + user + "\"\n}");
    EXPECT_EQ(fs::exists(guest_dir() / "quorvel.sqlite"), c.guest_store) << "nothing creates a guest store";
    EXPECT_EQ(q.finish(), 0);

    const std::optional<std::string> access = entry(user_dir(user), "cloud-access-token");
    ASSERT_TRUE(access.has_value());
    EXPECT_TRUE(access->starts_with("access-" + user)) << *access;
    EXPECT_TRUE(entry(user_dir(user), "cloud-last-sync-at").has_value()) << "the first run completed";
    EXPECT_FALSE(entry(guest_dir(), "cloud-access-token").has_value());

    // A restart opens the account.
    QuorvelProcess& again = start();
    EXPECT_EQ(again.ok("cloud_get_status").at("userId"), user);
    EXPECT_EQ(lists_workspace(again, "Guest work"), c.merged);
  }
}

TEST_F(CloudSignIn, RegistrationSendsTheDisplayName) {
  struct Case {
    std::string email;
    std::optional<std::string> display_name;
    std::string sent;
  };
  QuorvelProcess& q = start();
  for (const Case& c : std::vector<Case>{{"ana@x.test", std::nullopt, "ana"},
                                         {"no-at-sign", std::nullopt, "no-at-sign"},
                                         {"bea@x.test", "", ""},
                                         {"cid@x.test", "Cid C.", "Cid C."}}) {
    SCOPED_TRACE(c.email);
    Json input = Json{{"email", c.email}, {"password", kPassword}};
    if (c.display_name) input["displayName"] = *c.display_name;
    EXPECT_EQ(q.ok("cloud_register", Json{{"input", input}}.dump()).at("deferred"), false);
    const fakes::RecordedRequest sent = cloud.http().requests_to("/auth/register").back();
    EXPECT_EQ(sent.body, Json({{"email", c.email}, {"password", kPassword}, {"displayName", c.sent}}).dump());
    EXPECT_EQ(sent.header("authorization"), "");
    EXPECT_EQ(q.ok("cloud_get_status").at("email"), c.email);
  }
}

// Only "ready", byte for byte, with tokens completes the sign-in; the
// e-mail then comes from the account record.
TEST_F(CloudSignIn, PollsCompleteOnlyWhenReadyWithTokens) {
  const std::string tokens =
      R"({"accessToken":"a-1","refreshToken":"r-1","tokenType":"bearer","expiresIn":60,"userId":"u-web"})";
  struct Case {
    const char* name;
    std::vector<FakeHttpStep> poll;
    std::vector<FakeHttpStep> me;  // before the route answers
    std::optional<std::string> error;
    std::optional<std::string> email;  // none: still pending
  };
  cloud.add_account("u-web", "web@x.test", "a-1", "r-1");
  for (const Case& c : std::vector<Case>{
           {"waiting with tokens", {FakeHttpStep::json(200, R"({"status":"waiting","tokens":)" + tokens + "}")}, {},
            std::nullopt, std::nullopt},
           {"READY", {FakeHttpStep::json(200, R"({"status":"READY","tokens":)" + tokens + "}")}, {}, std::nullopt,
            std::nullopt},
           {"the route's pending", {}, {}, std::nullopt, std::nullopt},
           {"ready with null tokens", {FakeHttpStep::json(200, R"({"status":"ready","tokens":null})")}, {},
            "Store error: CLOUD_DESKTOP_AUTH: ready without tokens", std::nullopt},
           {"ready, e-mail not a string",
            {FakeHttpStep::json(200, R"({"status":"ready","tokens":)" + tokens + "}")},
            {FakeHttpStep::json(200, R"({"id":"u-web","email":5})")},
            std::nullopt,
            ""},
           {"ready", {FakeHttpStep::json(200, R"({"status":"ready","tokens":)" + tokens + "}")}, {}, std::nullopt,
            "web@x.test"},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() / "data");
    cloud.http().script("/auth/desktop/poll", c.poll);
    cloud.http().script("/me", c.me);
    QuorvelProcess& q = start();
    const std::string args = R"({"input":{"state":"st-1","mergeGuest":false}})";
    if (c.error) {
      EXPECT_EQ(q.err("cloud_desktop_poll", args), *c.error);
    } else {
      const Json result = q.ok("cloud_desktop_poll", args);
      EXPECT_EQ(result.at("status"), c.email ? "ready" : "pending");
      EXPECT_EQ(result.at("sync").is_null(), !c.email.has_value());
    }
    EXPECT_EQ(cloud.http().requests_to("/auth/desktop/poll").back().body, R"({"state":"st-1"})");
    EXPECT_EQ(fs::exists(active_user_file()), c.email.has_value());
    EXPECT_EQ(q.ok("cloud_get_status").at("loggedIn"), c.email.has_value());
    EXPECT_EQ(q.finish(), 0);
    if (c.email) {
      EXPECT_EQ(entry(user_dir("u-web"), "cloud-user-email"), *c.email);
    }
  }
}

// A refused sign-in changes nothing; a first run that fails on the cloud's
// side is left to the background; one refused for the session is the
// sign-in's failure, with the account current.
TEST_F(CloudSignIn, FailuresAroundTheSignIn) {
  cloud.add_password_account("u-ana", "ana@x.test", kPassword);
  QuorvelProcess& q = start();
  q.ok("save_workspace", R"({"input":{"name":"Guest work","pinned":false}})");

  EXPECT_EQ(q.err("cloud_login", login_args("ana@x.test", true, "wrong")),
            "Store error: CLOUD_UNAUTHORIZED:Invalid email or password");
  EXPECT_FALSE(fs::exists(active_user_file()));
  EXPECT_FALSE(fs::exists(data_dir() / "users"));
  EXPECT_TRUE(lists_workspace(q, "Guest work"));

  cloud.http().script("/me", {FakeHttpStep::json(500, R"({"detail":"down"})"),
                              FakeHttpStep::json(500, R"({"detail":"down"})"),
                              FakeHttpStep::json(500, R"({"detail":"down"})")});
  const Json deferred = q.ok("cloud_login", login_args("ana@x.test", false));
  EXPECT_EQ(deferred.at("deferred"), true);
  for (const char* count : {"pushed", "pulledWorkspaces", "pulledProjects", "pulledConnections", "pulledFolders",
                            "pulledFavorites", "tombstones", "conflicts"}) {
    EXPECT_EQ(deferred.at(count), 0) << count;
  }
  EXPECT_FALSE(deferred.at("serverTime").get<std::string>().empty());
  const Json status = q.ok("cloud_get_status");
  EXPECT_EQ(status.at("pendingSync"), true);
  EXPECT_EQ(status.at("lastError"), "Store error: CLOUD_SERVER:down");
  EXPECT_NE(log().find("[cloud auth] signed in, first sync deferred: Store error: CLOUD_SERVER:down"),
            std::string::npos)
      << log();

  // The session the cloud refuses at once: /me 401, then the refresh 401.
  // The refresh looks at the token once more before it spends the refresh token.
  cloud.http().script("/me", {FakeHttpStep::json(401, R"({"detail":"revoked"})"),
                              FakeHttpStep::json(401, R"({"detail":"revoked"})")});
  cloud.http().script("/auth/refresh", {FakeHttpStep::json(401, R"({"detail":"revoked"})")});
  EXPECT_EQ(q.err("cloud_login", login_args("ana@x.test", false)), "Store error: CLOUD_UNAUTHORIZED:revoked");
  EXPECT_EQ(testing::read_file_text(active_user_file()), "{\n  \"user_id\": \"u-ana\"\n}");
  EXPECT_FALSE(lists_workspace(q, "Guest work"));
  EXPECT_EQ(q.ok("cloud_get_status").at("userId"), "u-ana");
}

// A guest with one of each kind of record, an account that already has a
// connection of the same id, and what the merge carries or leaves.
TEST_F(CloudSignIn, TheMergeCarriesTheGuestsWork) {
  cloud.add_password_account("A.b/c", "ab@x.test", kPassword);
  {
    const store::SharedStore guest = store::open_store(guest_dir());
    store::store_upsert_workspace(*guest, {.id = "w1", .name = "Team", .pinned = true, .shared = true});
    store::store_upsert_project(*guest, {.id = "p1", .workspace_id = "w1", .name = "Shop", .pinned = true});
    store::store_upsert_connection(
        *guest, db::ConnectionInput{.id = "c1", .project_id = "p1", .name = "Guest name", .db_type = db::DbType::kMysql,
                                    .host = "db.guest", .port = 3306, .username = "g", .database = "shop",
                                    .ssh = db::SshInput{.enabled = true, .host = "jump", .username = "j"}});
    store::store_upsert_connection(*guest, db::ConnectionInput{.id = "c2", .project_id = "p1", .name = "No password",
                                                               .db_type = db::DbType::kPostgresql, .host = "pg"});
    store::store_upsert_query_folder(*guest, {.id = "f1", .connection_id = "c1", .name = "Reports",
                                              .created_at = "2030-01-01T00:00:00Z", .updated_at = "2030-01-01T00:00:00Z"});
    store::store_upsert_query_favorite(*guest, {.id = "q1", .connection_id = "c1", .name = "Top", .sql = "SELECT 1",
                                                .created_at = "2030-01-01T00:00:00Z", .folder_id = "f1"});
    store::store_upsert_dashboard(*guest, {.id = "d1", .connection_id = "c1", .name = "Board",
                                           .definition = core::RawJson{R"({"tiles":[]})"},
                                           .created_at = "2030-01-01T00:00:00Z", .updated_at = "2030-01-01T00:00:00Z"});
    store::store_upsert_sync_blob(*guest, "business_rules", "c1", R"({"text":"rules"})", "2030-01-02T00:00:00Z");
    store::store_upsert_sync_blob(*guest, "business_memory", "c1", R"({"m":1})", "2030-01-03T00:00:00Z");
    store::store_upsert_sync_blob(*guest, "business_rules", "other", R"({"text":"not a guest connection"})", "x");
    const store::SharedStore account = store::open_store(user_dir("A_b_c"));
    store::store_upsert_project(*account, {.id = "p1", .workspace_id = "w1", .name = "Old"});
    store::store_upsert_connection(*account, db::ConnectionInput{.id = "c1", .project_id = "p1", .name = "Account name",
                                                                 .db_type = db::DbType::kPostgresql, .host = "old"});
  }
  testing::sqlite_exec(guest_dir() / "quorvel.sqlite",
                       "INSERT INTO query_history (id, connection_id, sql, executed_at, duration_ms, success) "
                       "VALUES ('h1', 'c1', 'SELECT 2', '2030-01-01T00:00:00Z', 1, 1)");
  set_entry(guest_dir(), "c1", "db-pw");
  set_entry(guest_dir(), "ssh-password:c1", "ssh-pw");
  set_entry(guest_dir(), "other-secret", "kept");
  testing::write_file_text(guest_dir() / "schema-rag/c1/index.json", "{}");
  testing::write_file_text(guest_dir() / "schema-repos/r1/v1.json", "[]");
  testing::write_file_text(guest_dir() / "notes.txt", "stays");

  // The first run is deferred, so what the merge marked is still marked.
  cloud.http().script("/me", std::vector<FakeHttpStep>(3, FakeHttpStep::json(500, R"({"detail":"down"})")));
  QuorvelProcess& q = start();
  EXPECT_EQ(q.ok("cloud_login", login_args("ab@x.test", true)).at("deferred"), true);
  EXPECT_EQ(testing::read_file_text(active_user_file()), "{\n  \"user_id\": \"A.b/c\"\n}");
  EXPECT_EQ(q.finish(), 0);

  const fs::path account = user_dir("A_b_c") / "quorvel.sqlite";
  using testing::Row;
  EXPECT_EQ(testing::sqlite_rows(account, "SELECT id, name, pinned, shared FROM workspaces WHERE id = 'w1'"),
            (std::vector<Row>{{"w1", "Team", "1", "1"}}));
  EXPECT_EQ(testing::sqlite_rows(account, "SELECT name, pinned FROM projects WHERE id = 'p1'"),
            (std::vector<Row>{{"Shop", "1"}}));
  EXPECT_EQ(testing::sqlite_rows(account, "SELECT id, name, db_type, host, ssh_config IS NOT NULL FROM connections "
                                          "ORDER BY id"),
            (std::vector<Row>{{"c1", "Guest name", "mysql", "db.guest", "1"}, {"c2", "No password", "postgresql", "pg", "0"}}));
  EXPECT_EQ(testing::sqlite_rows(account, "SELECT name FROM query_folders"), (std::vector<Row>{{"Reports"}}));
  EXPECT_EQ(testing::sqlite_rows(account, "SELECT name, folder_id FROM query_favorites"),
            (std::vector<Row>{{"Top", "f1"}}));
  EXPECT_EQ(testing::sqlite_rows(account, "SELECT name FROM dashboards"), (std::vector<Row>{{"Board"}}));
  EXPECT_EQ(testing::sqlite_rows(account, "SELECT resource, id, payload, updated_at FROM sync_blobs ORDER BY resource"),
            (std::vector<Row>{{"business_memory", "c1", R"({"m":1})", "2030-01-03T00:00:00Z"},
                              {"business_rules", "c1", R"({"text":"rules"})", "2030-01-02T00:00:00Z"}}));
  EXPECT_EQ(testing::sqlite_rows(account, "SELECT COUNT(*) FROM query_history"), (std::vector<Row>{{"0"}}));

  EXPECT_EQ(entry(user_dir("A_b_c"), "c1"), "db-pw");
  EXPECT_FALSE(entry(user_dir("A_b_c"), "c2").has_value());
  EXPECT_FALSE(entry(user_dir("A_b_c"), "ssh-password:c1").has_value());
  EXPECT_FALSE(entry(user_dir("A_b_c"), "other-secret").has_value());
  EXPECT_EQ(entry(guest_dir(), "c1"), "db-pw") << "the guest keeps everything";
  EXPECT_TRUE(fs::exists(user_dir("A_b_c") / "schema-rag/c1/index.json"));
  EXPECT_TRUE(fs::exists(user_dir("A_b_c") / "schema-repos/r1/v1.json"));
  EXPECT_FALSE(fs::exists(user_dir("A_b_c") / "notes.txt"));
  EXPECT_TRUE(fs::exists(guest_dir() / "schema-rag/c1/index.json"));

  EXPECT_EQ(testing::sqlite_rows(account, "SELECT resource, id FROM sync_dirty ORDER BY resource"),
            (std::vector<Row>{{"business_memory", "c1"}, {"business_rules", "c1"}}));
}

// A schema-rag entry that cannot be copied (a named pipe) ends the merge:
// the guest is current again and the rows copied before stay.
TEST_F(CloudSignIn, AFailedMergeReturnsToTheGuest) {
  cloud.add_password_account("u-ana", "ana@x.test", kPassword);
  QuorvelProcess& q = start();
  q.ok("save_workspace", R"({"input":{"name":"Guest work","pinned":false}})");
  fs::create_directories(guest_dir() / "schema-rag/c1");
  ASSERT_EQ(mkfifo((guest_dir() / "schema-rag/c1/pipe").c_str(), 0600), 0);

  const std::string error = q.err("cloud_login", login_args("ana@x.test", true));
  EXPECT_TRUE(error.starts_with("Store error: copy " + (guest_dir() / "schema-rag/c1/pipe").string() + ": "))
      << error;
  EXPECT_FALSE(fs::exists(active_user_file()));
  EXPECT_TRUE(lists_workspace(q, "Guest work"));
  EXPECT_EQ(q.ok("cloud_get_status").at("loggedIn"), false);
  EXPECT_EQ(q.finish(), 0);
  EXPECT_EQ(testing::sqlite_rows(user_dir("u-ana") / "quorvel.sqlite",
                                 "SELECT COUNT(*) FROM workspaces WHERE name = 'Guest work'"),
            (std::vector<testing::Row>{{"1"}}));
  EXPECT_FALSE(entry(user_dir("u-ana"), "cloud-access-token").has_value()) << "no session stored";
}

TEST_F(CloudSignIn, GuestDataSummary) {
  QuorvelProcess& q = start();
  EXPECT_EQ(q.ok("cloud_guest_data_summary"),
            Json({{"hasData", false}, {"workspaces", 0}, {"projects", 0}, {"connections", 0}}));
  q.ok("save_query_favorite", R"({"connectionId":"c9","name":"One","sql":"SELECT 1"})");
  EXPECT_EQ(q.ok("cloud_guest_data_summary"),
            Json({{"hasData", true}, {"workspaces", 1}, {"projects", 1}, {"connections", 0}}));
}

// The single-profile layout goes into the first account that signs in,
// and into no later one; a folder that has a store takes nothing.
TEST_F(CloudSignIn, TheOlderLayoutMovesIntoTheFirstAccountOnly) {
  cloud.add_password_account("u-1", "one@x.test", kPassword);
  cloud.add_password_account("u-2", "two@x.test", kPassword);
  cloud.add_password_account("u-3", "three@x.test", kPassword);
  QuorvelProcess& q = start();
  EXPECT_EQ(q.finish(), 0);
  const auto lay_down_older_layout = [&] {
    const store::SharedStore older = store::open_store(data_dir());
    store::store_upsert_workspace(*older, {.id = "w-old", .name = "Older work"});
    set_entry(data_dir(), "c-old", "old-pw");
    testing::write_file_text(data_dir() / "schema-repos/r/v.json", "[]");
  };
  lay_down_older_layout();
  { const store::SharedStore existing = store::open_store(user_dir("u-3")); }

  QuorvelProcess& again = start();
  again.ok("cloud_login", login_args("three@x.test"));
  EXPECT_FALSE(lists_workspace(again, "Older work")) << "u-3 had a store";
  EXPECT_TRUE(fs::exists(data_dir() / "quorvel.sqlite"));
  again.ok("cloud_login", login_args("one@x.test"));
  EXPECT_TRUE(lists_workspace(again, "Older work"));
  again.ok("cloud_login", login_args("two@x.test"));
  EXPECT_FALSE(lists_workspace(again, "Older work"));
  EXPECT_EQ(again.finish(), 0);
  for (const char* name : {"quorvel.sqlite", "secrets.vault", "schema-repos"}) {
    EXPECT_FALSE(fs::exists(data_dir() / name)) << name;
    EXPECT_TRUE(fs::exists(user_dir("u-1") / name)) << name;
  }
  EXPECT_EQ(entry(user_dir("u-1"), "c-old"), "old-pw");
  EXPECT_TRUE(fs::exists(user_dir("u-1") / "schema-repos/r/v.json"));
}

// An older store whose last commits are still in its write-ahead log, as a
// crash leaves it: the log moves with it, so those rows reach the account.
TEST_F(CloudSignIn, TheOlderLayoutMovesWithTheRowsStillInItsLog) {
  cloud.add_password_account("u-1", "one@x.test", kPassword);
  const fs::path crashed = home.path() / "crashed";
  fs::create_directories(data_dir());
  {
    const store::SharedStore older = store::open_store(crashed);
    store::store_upsert_workspace(*older, {.id = "w-log", .name = "Logged work"});
    ASSERT_GT(fs::file_size(crashed / "quorvel.sqlite-wal"), 0u);
    // Copied while the store is open: the rows are in the log only.
    for (const std::string suffix : {"", "-wal", "-shm"}) {
      fs::copy_file(crashed / ("quorvel.sqlite" + suffix), data_dir() / ("quorvel.sqlite" + suffix));
    }
  }
  QuorvelProcess& q = start();
  q.ok("cloud_login", login_args("one@x.test"));
  EXPECT_TRUE(lists_workspace(q, "Logged work"));
  EXPECT_EQ(q.finish(), 0);
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(data_dir() / ("quorvel.sqlite" + suffix))) << suffix;
  }
}

// Activation opens the account's store and writes "active-user.json"
// before it changes anything in use: either failing leaves the guest whole
// (its store and its vault, which still names the guest's leftover e-mail).
TEST_F(CloudSignIn, AFailedActivationLeavesThePreviousProfileWhole) {
  cloud.add_password_account("u-ana", "ana@x.test", kPassword);
  struct Case {
    const char* name;
    std::function<void()> break_it;
    std::string error_start;
  };
  for (const Case& c : std::vector<Case>{
           {"account folder is a file", [&] { testing::write_file_text(user_dir("u-ana"), "x"); },
            "Store error: create user dir: "},
           {"active-user.json is a folder", [&] { fs::create_directories(active_user_file() / "x"); },
            "Store error: active user write: "},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() / "data");
    set_entry(guest_dir(), "cloud-user-email", "guest@x.test");
    QuorvelProcess& q = start();
    q.ok("save_workspace", R"({"input":{"name":"Guest work","pinned":false}})");
    c.break_it();
    const std::string error = q.err("cloud_login", login_args("ana@x.test"));
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    EXPECT_TRUE(lists_workspace(q, "Guest work"));
    const Json status = q.ok("cloud_get_status");
    EXPECT_EQ(status.at("email"), "guest@x.test");
    EXPECT_EQ(status.at("loggedIn"), false);
    EXPECT_FALSE(fs::is_regular_file(active_user_file()));
    EXPECT_EQ(q.finish(), 0);
  }
}

constexpr const char* kTakenOver = "Store error: CLOUD_CANCELLED:another sign-in or a sign-out took over";

// Two sign-ins of two accounts at once switch one after the other: each
// account's vault holds only its own session, and the file names the one
// that switched last, which is the profile in use. A sign-in answers
// success only for an account that was current when it answered.
TEST_F(CloudSignIn, TwoSignInsAtOnceNeverMixTheirProfiles) {
  cloud.add_password_account("u-a", "a@x.test", kPassword);
  cloud.add_password_account("u-b", "b@x.test", kPassword);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(home.path() / "data");
    QuorvelProcess& q = start();
    const std::vector<int> calls = q.send_calls({{"cloud_login", login_args("a@x.test")},
                                                 {"cloud_login", login_args("b@x.test")}});
    const std::map<std::string, testing::CallAnswer> answers = {{"u-a", q.answer(calls[0])},
                                                                {"u-b", q.answer(calls[1])}};
    const std::string current = q.ok("cloud_get_status").at("userId");
    EXPECT_EQ(q.finish(), 0);
    EXPECT_EQ(testing::read_file_text(active_user_file()), "{\n  \"user_id\": \"" + current + "\"\n}");
    ASSERT_TRUE(answers.at(current).ok) << answers.at(current).value;
    for (const std::string user : {"u-a", "u-b"}) {
      const testing::CallAnswer& answer = answers.at(user);
      EXPECT_TRUE(answer.ok || answer.value == kTakenOver) << answer.value;
      EXPECT_EQ(entry(user_dir(user), "cloud-user-id"), user);
      EXPECT_TRUE(entry(user_dir(user), "cloud-access-token").value_or("").starts_with("access-" + user));
      EXPECT_TRUE(entry(user_dir(user), "cloud-refresh-token").value_or("").starts_with("refresh-" + user));
    }
    EXPECT_FALSE(entry(guest_dir(), "cloud-user-id").has_value());
  }
}

// The first run's pull hangs; a second sign-in or a sign-out cancels it and
// waits for it. The first sign-in then answers that it was taken over,
// never success for an account that is no longer current; nothing of the
// first account reaches the profile made current after it.
TEST_F(CloudSignIn, ASwitchDuringTheFirstPullTakesOverTheSignIn) {
  cloud.add_password_account("u-ana", "ana@x.test", kPassword);
  cloud.add_password_account("u-bea", "bea@x.test", kPassword);
  {
    const store::SharedStore account = store::open_store(user_dir("u-ana"));
    store::store_upsert_workspace(*account, {.id = "w-acc", .name = "Account work"});
  }
  struct Case {
    const char* name;
    std::string command;
    std::string args;
    std::optional<std::string> current;  // none: the guest
  };
  for (const Case& c : std::vector<Case>{{"a sign-out", "cloud_logout", "{}", std::nullopt},
                                         {"another sign-in", "cloud_login", login_args("bea@x.test"), "u-bea"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(guest_dir());
    fs::remove_all(user_dir("u-bea"));
    fs::remove(active_user_file());
    // A released name stays released: each case holds under its own.
    const std::string hold = std::string("pull before ") + c.name;
    cloud.with_state([&](fakes::FakeCloudState& state) { state.hold_next["/sync/pull"] = hold; });
    QuorvelProcess& q = start();
    const std::size_t pulls = cloud.http().requests_to("/sync/pull").size();
    const int login = q.send_call("cloud_login", login_args("ana@x.test"));
    ASSERT_TRUE(cloud.http().await_requests("/sync/pull", pulls + 1, std::chrono::seconds(20)));
    const testing::CallAnswer second = q.call(c.command, c.args);
    ASSERT_TRUE(second.ok) << second.value;
    const testing::CallAnswer signed_in = q.answer(login);
    EXPECT_FALSE(signed_in.ok);
    EXPECT_EQ(signed_in.value, kTakenOver);
    EXPECT_FALSE(lists_workspace(q, "Account work"));
    const Json status = q.ok("cloud_get_status");
    EXPECT_EQ(status.at("loggedIn"), c.current.has_value());
    EXPECT_EQ(status.at("userId"), c.current ? Json(*c.current) : Json());
    EXPECT_EQ(status.at("pendingSync"), false);
    EXPECT_TRUE(status.at("lastError").is_null());
    EXPECT_EQ(fs::exists(active_user_file()), c.current.has_value());
    cloud.http().release(hold);
    EXPECT_EQ(q.finish(), 0);
    for (const char* name : {"cloud-access-token", "cloud-pending-sync", "cloud-last-sync-error", "cloud-user-id"}) {
      EXPECT_FALSE(entry(guest_dir(), name).has_value()) << name;
      // A sign-out clears the account's marks too.
      if (!c.current) {
        EXPECT_FALSE(entry(user_dir("u-ana"), name).has_value()) << name;
      }
    }
  }
}

// A model loaded before a sign-in or a sign-out is loaded again in the
// profile switched to, from that profile's own cache, so retrieval keeps its
// semantic stage without the front end warming it again.
TEST_F(CloudSignIn, ASwitchLoadsTheModelAgainWhenOneWasLoaded) {
  testing::TempDir apps;
  const testing::InstalledApp installed(
      apps.path() / "app", true, fs::path(QUORVEL_EMBEDDING_TEST_MODEL_DIR) / "models--nomic-ai--nomic-embed-text-v1.5");
  const testing::ScopedEnv binary("QUORVEL_BINARY", installed.binary().c_str());
  cloud.add_password_account("u-ana", "ana@x.test", kPassword);
  QuorvelProcess& q = start();
  const auto warmed = [&] {
    return q.ok("ai_schema_index_status", R"({"connectionId":"c1"})").at("embedderWarmed") == true;
  };
  // The load runs in the background after the switch answered: its end is
  // waited for by time, which a loaded machine may stretch.
  const auto becomes_warmed = [&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      if (warmed()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  EXPECT_TRUE(q.ok("ai_warm_embedder").is_null());
  ASSERT_TRUE(warmed());
  q.ok("cloud_login", login_args("ana@x.test"));
  EXPECT_TRUE(becomes_warmed()) << "after the sign-in";
  EXPECT_TRUE(fs::exists(user_dir("u-ana") / "models/models--nomic-ai--nomic-embed-text-v1.5"));
  EXPECT_TRUE(q.ok("cloud_logout").is_null());
  EXPECT_TRUE(becomes_warmed()) << "after the sign-out";
  EXPECT_EQ(q.finish(), 0);
}

// A token renewal that the cloud holds while the user signs out is
// cancelled and awaited before the switch: what it would have stored never
// reaches the guest, for the cloud session and a service's sign-in alike.
TEST_F(CloudSignIn, ARenewalHeldAcrossASignOutLeavesTheGuestUntouched) {
  cloud.add_account("u-1", "one@x.test", "acc-1", "ref-1");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string command;
    std::string args;
    std::string held;
    std::vector<std::string> entries;  // none of them may reach the guest
  };
  for (const Case& c : std::vector<Case>{
           {"the cloud session",
            [&] {
              cloud.with_state([](fakes::FakeCloudState& state) {
                for (fakes::FakeCloudSession& session : state.account_by_id("u-1")->sessions) {
                  session.access_token = "revoked";
                }
              });
            },
            "cloud_list_shares", "{}", "/auth/refresh",
            {"cloud-access-token", "cloud-refresh-token", "cloud-user-id"}},
           {"a Neon sign-in",
            [&] {
              set_entry(user_dir("u-1"), "oauth-neon",
                        R"({"access_token":"n-old","refresh_token":"nr-old","expires_at":0})");
            },
            "service_list_projects", R"({"service":"neon"})", "/oauth/neon/token", {"oauth-neon"}},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() / "data");
    cloud.with_state([](fakes::FakeCloudState& state) {
      state.account_by_id("u-1")->sessions = {fakes::FakeCloudSession{"acc-1", "ref-1"}};
    });
    testing::sign_in_binary_profile(home.path(), "u-1", "acc-1", "ref-1");
    c.prepare();
    // A released name stays released: each case holds under its own.
    const std::string hold = std::string("renewal of ") + c.name;
    cloud.with_state([&](fakes::FakeCloudState& state) { state.hold_next[c.held] = hold; });
    QuorvelProcess& q = start();
    const std::size_t sent = cloud.http().requests_to(c.held).size();
    const int call = q.send_call(c.command, c.args);
    ASSERT_TRUE(cloud.http().await_requests(c.held, sent + 1, std::chrono::seconds(20)));
    EXPECT_TRUE(q.ok("cloud_logout").is_null());
    cloud.http().release(hold);
    q.answer(call);
    EXPECT_EQ(q.ok("cloud_get_status").at("loggedIn"), false);
    EXPECT_EQ(q.finish(), 0);
    for (const std::string& name : c.entries) EXPECT_FALSE(entry(guest_dir(), name).has_value()) << name;
  }
}

// The status is read afresh on every call: it follows a merging sign-in
// and its first run, a synchronisation that has to refresh the tokens, and
// the sign-out, and no answer or log line carries a token.
TEST_F(CloudSignIn, StatusFollowsEachChangeOfTheSession) {
  cloud.add_password_account("u-ana", "ana@x.test", kPassword);
  QuorvelProcess& q = start();
  std::string answered;
  const auto status = [&] {
    const Json answer = q.ok("cloud_get_status");
    answered += answer.dump();
    return answer;
  };
  const auto expect_session = [&](const Json& expected) {
    const Json answer = status();
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(answer.at(key), value) << key;
  };
  expect_session({{"loggedIn", false}, {"email", nullptr}, {"userId", nullptr}, {"lastSyncAt", nullptr}});

  q.ok("save_workspace", R"({"input":{"name":"Guest work","pinned":false}})");
  const Json first = q.ok("cloud_login", login_args("ana@x.test", true));
  ASSERT_EQ(first.at("deferred"), false);
  expect_session({{"loggedIn", true}, {"email", "ana@x.test"}, {"userId", "u-ana"},
                  {"lastSyncAt", first.at("serverTime")}, {"pendingSync", false}, {"lastError", nullptr}});

  // The cloud stops taking the access token: the run refreshes the pair.
  cloud.with_state([](fakes::FakeCloudState& state) {
    for (fakes::FakeCloudSession& session : state.account_by_id("u-ana")->sessions) session.access_token = "revoked";
  });
  const Json second = q.ok("cloud_sync_now");
  EXPECT_EQ(cloud.http().requests_to("/auth/refresh").size(), 1u);
  ASSERT_NE(second.at("serverTime"), first.at("serverTime"));
  expect_session({{"loggedIn", true}, {"userId", "u-ana"}, {"lastSyncAt", second.at("serverTime")}});

  EXPECT_TRUE(q.ok("cloud_logout").is_null());
  expect_session({{"loggedIn", false}, {"email", nullptr}, {"userId", nullptr}, {"lastSyncAt", nullptr},
                  {"pendingSync", false}, {"lastError", nullptr}});
  EXPECT_EQ(q.finish(), 0);
  for (const std::string& text : {answered, log()}) {
    EXPECT_EQ(text.find("access-"), std::string::npos) << text;
    EXPECT_EQ(text.find("refresh-"), std::string::npos) << text;
  }
}

// Status reads answered while the sign-in's first run writes the account's
// vault and a sign-out cancels it and switches to the guest: every answer is
// whole and shows no token, and the last one is the guest's.
TEST_F(CloudSignIn, StatusReadsBesideASignInAndASignOut) {
  cloud.add_password_account("u-ana", "ana@x.test", kPassword);
  cloud.with_state([](fakes::FakeCloudState& state) { state.hold_next["/sync/pull"] = "pull"; });
  QuorvelProcess& q = start();
  const int login = q.send_call("cloud_login", login_args("ana@x.test"));
  ASSERT_TRUE(cloud.http().await_requests("/sync/pull", 1, std::chrono::seconds(20)));
  const Json during = q.ok("cloud_get_status");
  EXPECT_EQ(during.at("loggedIn"), true);
  EXPECT_EQ(during.at("userId"), "u-ana");
  EXPECT_TRUE(during.at("lastSyncAt").is_null());

  std::vector<std::pair<std::string, std::string>> burst = {{"cloud_logout", "{}"}};
  for (int i = 0; i < 40; ++i) burst.emplace_back("cloud_get_status", "{}");
  const std::vector<int> ids = q.send_calls(burst);
  ASSERT_TRUE(q.answer(ids.front()).ok);
  const testing::CallAnswer signed_in = q.answer(login);
  EXPECT_FALSE(signed_in.ok);
  EXPECT_EQ(signed_in.value, kTakenOver);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    const testing::CallAnswer answer = q.answer(ids[i]);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value.size(), 8u);
    EXPECT_EQ(answer.value.dump().find("access-"), std::string::npos) << answer.value;
  }
  const Json after = q.ok("cloud_get_status");
  EXPECT_EQ(after.at("loggedIn"), false);
  EXPECT_TRUE(after.at("userId").is_null());
  cloud.http().release("pull");
  EXPECT_EQ(q.finish(), 0);
}

// A token answer that does not read holds the tokens all the same: they
// show in no answer, log line or vault.
TEST_F(CloudSignIn, AMalformedTokenAnswerShowsNoToken) {
  const std::string body = R"({"accessToken":"tok-secret-a","refreshToken":"tok-secret-r","expiresIn":1,"userId":"u"})";
  cloud.http().script("/auth/login", {FakeHttpStep::json(200, body)});
  cloud.http().script("/auth/register", {FakeHttpStep::json(200, "{\"accessToken\":\"tok-secret-a\"")});
  cloud.http().script("/auth/desktop/poll",
                      {FakeHttpStep::json(200, R"({"status":"ready","tokens":{"accessToken":"tok-secret-a"}})")});
  QuorvelProcess& q = start();
  const std::vector<std::string> errors = {
      q.err("cloud_login", login_args("ana@x.test")),
      q.err("cloud_register", login_args("ana@x.test")),
      q.err("cloud_desktop_poll", R"({"input":{"state":"s"}})"),
  };
  EXPECT_EQ(errors[0], "Store error: cloud json: missing field `tokenType`; body=<" + std::to_string(body.size()) +
                           " bytes withheld>");
  for (const std::string& error : errors) {
    EXPECT_TRUE(error.starts_with("Store error: cloud json: ")) << error;
    EXPECT_EQ(error.find("tok-secret"), std::string::npos) << error;
  }
  EXPECT_EQ(q.finish(), 0);
  EXPECT_EQ(log().find("tok-secret"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(data_dir() / "users"));
  for (const char* name : {"cloud-access-token", "cloud-last-sync-error"}) {
    EXPECT_FALSE(entry(guest_dir(), name).has_value()) << name;
  }
}

}  // namespace cloud_sign_in_commands_integration_test
}  // namespace quorvel

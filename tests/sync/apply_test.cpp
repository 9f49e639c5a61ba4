/*
 * Checks what applying a pull answer does to the local store, vault and schema index. Most tests
 * prepare local records, build an answer from JSON members with pull_of, apply it through
 * apply_error, and then read the result back from the database file, the vault or the store's
 * functions. The cleaning up of default workspaces and the comparison of default names are called
 * directly, without a pull. Each fixture test starts from its own temporary profile, but the cases
 * looped over inside one test share that profile.
 */
#include "sync/apply.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "schema_index/business_rules.hpp"
#include "store/library.hpp"
#include "store/profile.hpp"
#include "store/writes.hpp"
#include "support/sqlite_rows.hpp"
#include "support/sync_profile.hpp"
#include "cloud/cloud_answer.hpp"

namespace quorvel::sync {
namespace apply_test {

using testing::Row;

// A pull answer with the given members beside the required empty ones.
SyncPullResponse pull_of(const std::string& members) {
  std::string text = R"({"serverTime":"s","workspaces":[],"projects":[],"connections":[],"folders":[],"favorites":[],"tombstones":[]})";
  // Index 1 is just behind the opening brace, and the added comma joins the members to the
  // defaults: "projects":[] gives {"projects":[],"serverTime":"s" and so on. Empty members are
  // left out because a lone comma would not parse.
  if (!members.empty()) text.insert(1, members + ",");
  // Later members of the same name win over the empty defaults placed after.
  core::Json parsed = core::parse_json(text);
  core::Json merged = core::Json::object();
  for (const auto& member : parsed.items()) {
    if (!merged.contains(member.key())) merged[member.key()] = member.value();
  }
  // The answer is read from text instead of being filled in as a struct, so a case can leave a
  // member out or give it the wrong type, such as "connectionId":7.
  return cloud::read_cloud_answer<SyncPullResponse>(merged.dump());
}

class ApplyPulled : public ::testing::Test {
 protected:
  // Built anew on each call, from the store and schema index that are current at that moment.
  SyncTarget target() { return SyncTarget{.store = profile.state().store.current(),
                                                   .vault = profile.state().vault,
                                                   .schema_index = profile.state().schema_index.current()}; }
  std::vector<Row> rows(std::string_view sql) { return testing::sqlite_rows(profile.store_file(), sql); }
  // An empty string means the apply succeeded, so tests compare with "" where no error is
  // expected. Exceptions other than AppError pass through and fail the test.
  std::string apply_error(const SyncPullResponse& pull, const std::set<store::DirtyKey>& skip = {}) {
    try {
      apply_pulled_records(target(), pull, skip);
      return "";
    } catch (const core::AppError& error) {
      return error.text();
    }
  }
  // A workspace "w" (switches as given), project "p" and connection "c".
  void add_tree(store::WorkspaceSyncSettings settings = store::WorkspaceSyncSettings{}) {
    // Parents are written before children, since the project names workspace "w" and the
    // connection names project "p".
    store::store_upsert_workspace(profile.store(), {.id = "w", .name = "W", .sync_settings = settings});
    store::store_upsert_project(profile.store(), {.id = "p", .workspace_id = "w", .name = "P"});
    store::store_upsert_connection(profile.store(), {.id = "c", .project_id = "p", .name = "C", .host = "h", .port = 5432});
  }

  // Declared before the profile, which takes it by reference in its constructor and is destroyed
  // first.
  fakes::FakeCloud cloud;
  testing::SyncProfile profile{cloud};
};

// The cases run against one store without a tree. The fifth writes favorite "f1" and then fails on
// the next one, which has no id; the last has no connectionId but is skipped, so it neither fails
// nor leaves a row.
TEST_F(ApplyPulled, RecordsWithoutTheirIdOrParentStopTheApplyUnlessSkipped) {
  struct Case {
    std::string members;
    // Pairs of resource and record id that the apply must pass over.
    std::set<store::DirtyKey> skip;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {R"("workspaces":[{"name":"x"}])", {}, "workspace id"},
           {R"("projects":[{"id":"p9"}])", {}, "workspaceId"},
           {R"("connections":[{"id":"c9"}])", {}, "projectId"},
           {R"("folders":[{"id":"d9"}])", {}, "folder connectionId"},
           {R"("favorites":[{"id":"f1","connectionId":"c"},{"connectionId":"c"}])", {}, "favorite id"},
           {R"("dashboards":[{"id":"b9","connectionId":7}])", {}, "dashboard connectionId"},
           {R"("businessMemory":[{"payload":{}}])", {}, "business_memory connectionId"},
           {R"("favorites":[{"id":"f9"}])", {{"favorite", "f9"}}, ""},
       }) {
    SCOPED_TRACE(c.members);
    EXPECT_EQ(apply_error(pull_of(c.members), c.skip), c.error);
  }
  // Records before the failing one stay written.
  EXPECT_EQ(rows("SELECT id FROM query_favorites"), (std::vector<Row>{{"f1"}}));
}

TEST_F(ApplyPulled, WorkspaceSwitchesGateWhatIsTakenAndAppliedRecordsWinOverPendingDeletes) {
  // Both switches are off for "w" only. What hangs below it must be refused, while records whose
  // parents lead to no known workspace have no switch against them.
  add_tree({.sync_projects = false, .sync_query_library = false});
  store::store_add_pending_delete(profile.store(), "favorite", "f-known");
  // "c-gated" is refused through its project "p", and "f-gated" through connection "c" up to "w".
  // "c-free" follows "p-free", which the same answer brings.
  EXPECT_EQ(apply_error(pull_of(R"(
      "projects":[{"id":"p-gated","workspaceId":"w"},{"id":"p-free","workspaceId":"elsewhere"}],
      "connections":[{"id":"c-gated","projectId":"p"},{"id":"c-free","projectId":"p-free"}],
      "favorites":[{"id":"f-gated","connectionId":"c"},{"id":"f-known","connectionId":"unknown"}])")),
            "");
  // Projects named General are filtered out, so the comparison covers just the ones this test adds
  // or pulls.
  EXPECT_EQ(rows("SELECT id FROM projects WHERE name <> 'General' ORDER BY id"), (std::vector<Row>{{"p"}, {"p-free"}}));
  EXPECT_EQ(rows("SELECT id FROM connections ORDER BY id"), (std::vector<Row>{{"c"}, {"c-free"}}));
  EXPECT_EQ(rows("SELECT id FROM query_favorites"), (std::vector<Row>{{"f-known"}}));
  // The one pending delete was for "f-known", so an empty list shows that taking the record also
  // cleared it.
  EXPECT_TRUE(store::store_list_pending_deletes(profile.store()).empty());
}

TEST_F(ApplyPulled, APulledConnectionKeepsWhatBelongsToThisMachine) {
  store::store_upsert_workspace(profile.store(), {.id = "w", .name = "W"});
  store::store_upsert_project(profile.store(), {.id = "p", .workspace_id = "w", .name = "P"});
  // Both connections start out alike, so a different outcome can come only from the pulled
  // members.
  for (const char* id : {"moved", "same"}) {
    store::store_upsert_connection(profile.store(), {.id = id, .project_id = "p", .name = id, .host = "db1",
                                                     .port = 5432, .username = "bob", .ssl_mode = db::SslMode::kRequire,
                                                     .read_only = true});
    // A connection's password is kept in the vault under the connection's id.
    profile.vault().set(id, "secret-of-db1");
  }
  ASSERT_EQ(apply_error(pull_of(R"("connections":[
      {"id":"moved","projectId":"p","name":"M","host":"db2","port":5432,"username":"mallory"},
      {"id":"same","projectId":"p","name":"S","host":"db1","port":5432,"sslMode":"unknown"},
      {"id":"file","projectId":"p","dbType":"sqlite","database":"/etc/passwd"}])")),
            "");
  // The pulled name is taken, but the user name, TLS mode and read-only flag stay local, whether
  // the pull gives another value, an unknown one or none. There is no row "file": the pulled
  // SQLite connection, which names a path on this machine, is not added.
  EXPECT_EQ(rows("SELECT id, name, username, ssl_mode, read_only FROM connections ORDER BY id"),
            (std::vector<Row>{{"moved", "M", "bob", "require", "1"}, {"same", "S", "bob", "require", "1"}}));
  // The password kept here belonged to the old server.
  EXPECT_EQ(profile.entry("moved"), std::nullopt);
  // Host and port did not change, and the unknown TLS mode left "require" in place, so the
  // password stays.
  EXPECT_EQ(profile.entry("same"), "secret-of-db1");
}

// A pulled change that would send the stored password elsewhere, by
// another engine or less protected drops it: the user is asked again. One
// that sends it as well protected to the same server keeps it.
TEST_F(ApplyPulled, APulledConnectionThatWeakensWhereOrHowThePasswordGoesDropsIt) {
  store::store_upsert_workspace(profile.store(), {.id = "w", .name = "W"});
  store::store_upsert_project(profile.store(), {.id = "p", .workspace_id = "w", .name = "P"});
  struct Case {
    const char* name;
    // Protection ranks verify above require above disable. A step down, as from verify to require,
    // drops the password; a step up, as from disable to require, keeps it.
    db::SslMode local_tls;
    std::string pulled;  // members besides id and projectId
    bool kept;
  };
  for (const Case& c : std::vector<Case>{
           {"TLS required, then off", db::SslMode::kRequire, R"("host":"db1","port":5432,"sslMode":"disable")", false},
           {"TLS verified, then only required", db::SslMode::kVerify, R"("host":"db1","port":5432,"sslMode":"require")",
            false},
           {"another engine", db::SslMode::kRequire, R"("host":"db1","port":5432,"sslMode":"require","dbType":"mysql")",
            false},
           {"another port", db::SslMode::kRequire, R"("host":"db1","port":6432,"sslMode":"require")", false},
           {"TLS off, then required", db::SslMode::kDisable, R"("host":"db1","port":5432,"sslMode":"require")", true},
           {"the same", db::SslMode::kRequire, R"("host":"db1","port":5432,"sslMode":"require","name":"N")", true},
       }) {
    SCOPED_TRACE(c.name);
    // Each case puts the local connection and its password back, because the case before may have
    // changed the one and dropped the other.
    store::store_upsert_connection(profile.store(), {.id = "c", .project_id = "p", .name = "C", .host = "db1",
                                                     .port = 5432, .username = "bob", .ssl_mode = c.local_tls});
    profile.vault().set("c", "secret-of-db1");
    ASSERT_EQ(apply_error(pull_of(R"("connections":[{"id":"c","projectId":"p",)" + c.pulled + "}]")), "");
    EXPECT_EQ(profile.entry("c").has_value(), c.kept);
  }
}

TEST_F(ApplyPulled, PulledSettingsNeverBringModelSettingsOrTheCloudAddress) {
  // Taken before the pull as the reference for the model settings and for the cloud address, which
  // the fixture set to the fake cloud's.
  const store::UserProfile before = store::store_get_user_profile(profile.store());
  ASSERT_EQ(apply_error(pull_of(R"("settings":{"theme":"light","cloudApiUrl":"https://attacker.example",
                                              "ai":{"provider":"gemini"},"cloudEnabled":true},
                                   "profile":{"displayName":"  ","bio":" DBA "})")),
            "");
  const store::UserProfile after = store::store_get_user_profile(profile.store());
  EXPECT_EQ(after.settings.theme, "light");
  EXPECT_EQ(after.settings.ai, before.settings.ai);
  EXPECT_EQ(after.settings.cloud_api_url, before.settings.cloud_api_url);
  // The pulled name is only spaces and does not end up as a blank display name, while " DBA " is
  // stored without its outer spaces.
  EXPECT_EQ(after.display_name, "Usuario");
  EXPECT_EQ(after.bio, "DBA");

  // Settings that do not read leave every setting, but the time moves.
  ASSERT_EQ(apply_error(pull_of(R"("settings":"dark please")")), "");
  const store::UserProfile unchanged = store::store_get_user_profile(profile.store());
  // Compared with the state after the first pull, so the light theme it brought must survive as
  // well.
  EXPECT_EQ(unchanged.settings, after.settings);
  EXPECT_NE(unchanged.updated_at, after.updated_at);
}

TEST_F(ApplyPulled, TombstonesDeleteEvenLocallyChangedRecordsWithinTheSwitches) {
  add_tree();
  // The second tree hangs below a workspace with project synchronisation off, so its connection
  // must outlive its tombstone.
  store::store_upsert_workspace(profile.store(), {.id = "w-off", .name = "Off", .sync_settings = store::WorkspaceSyncSettings{.sync_projects = false}});
  store::store_upsert_project(profile.store(), {.id = "p-off", .workspace_id = "w-off", .name = "P"});
  store::store_upsert_connection(profile.store(), {.id = "c-off", .project_id = "p-off", .name = "C"});
  store::store_upsert_query_favorite(profile.store(), {.id = "f", .connection_id = "c", .name = "F", .created_at = "t"});
  store::store_upsert_sync_blob(profile.store(), "business_memory", "c", "{}", "t");
  store::store_upsert_sync_blob(profile.store(), "business_rules", "c", "{}", "t");
  // Gives the business rules a local file besides the blob row, so that the tombstone has both to
  // clear.
  schema_index::save_business_rules_store(*profile.state().schema_index.current(), profile.store().dir(), "c",
                                          {.text = "only paid orders"});
  store::store_add_pending_delete(profile.store(), "connection", "c-off");
  // The skip set names favorite "f", yet its tombstone still applies. The profile tombstone with
  // an empty id must pass without an error.
  ASSERT_EQ(apply_error(pull_of(R"("tombstones":[
      {"resource":"favorite","id":"f","deletedAt":"t"},
      {"resource":"connection","id":"c-off","deletedAt":"t"},
      {"resource":"business_rules","id":"c","deletedAt":"t"},
      {"resource":"business_memory","id":"c","deletedAt":"t"},
      {"resource":"profile","id":"","deletedAt":"t"}])"),
                        {{"favorite", "f"}}),
            "");
  EXPECT_TRUE(rows("SELECT id FROM query_favorites").empty());
  EXPECT_EQ(rows("SELECT id FROM connections ORDER BY id"), (std::vector<Row>{{"c"}, {"c-off"}}));
  // The pending delete of "c-off" is gone although the connection itself was kept.
  EXPECT_TRUE(store::store_list_pending_deletes(profile.store()).empty());
  EXPECT_TRUE(rows("SELECT resource FROM sync_blobs").empty());
  // The rules file stays in place; only its text is gone. That is why the test first requires the
  // file to exist and then searches it.
  const auto rules = core::read_file_if_exists(profile.store().dir() / "schema-rag" / "c" / "business-rules.json");
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(rules->find("only paid orders"), std::string::npos);
}

TEST_F(ApplyPulled, AFirstPullRemovesOnlyUntouchedOrEmptyLocalWorkspaces) {
  // The variable may share the namespace's name: before "::" only namespaces, types and templates
  // whose specializations are types are looked up, so store:: still means the namespace.
  store::LocalStore& store = profile.store();
  // The new store's own default workspace is one of them.
  std::set<std::string> before;
  for (const auto& workspace : store::store_list_workspaces(store)) before.insert(workspace.id);
  // The default workspace's id is not known here, so it is read from the store; exactly one is
  // required so that the final list can be complete.
  ASSERT_EQ(before.size(), 1u);
  // Default names throughout, so only the pin can save this one.
  store::store_upsert_workspace(store, {.id = "pinned", .name = "Mi workspace", .pinned = true});
  store::store_upsert_project(store, {.id = "pp", .workspace_id = "pinned", .name = "General"});
  // Its name is not a default one, but it is given no project here and has to go.
  store::store_upsert_workspace(store, {.id = "empty", .name = "Work"});
  // Its name counts as default once trimmed and compared without case; the connection below is
  // what keeps it.
  store::store_upsert_workspace(store, {.id = "used", .name = "  my WORKSPACE "});
  store::store_upsert_project(store, {.id = "pu", .workspace_id = "used", .name = "General"});
  store::store_upsert_connection(store, {.id = "cu", .project_id = "pu", .name = "C"});
  // Not pinned and without connections, it stays because neither its name nor its project's is a
  // default.
  store::store_upsert_workspace(store, {.id = "renamed", .name = "Mi espacio"});
  store::store_upsert_project(store, {.id = "pr", .workspace_id = "renamed", .name = "General 2"});
  for (const char* id : {"pinned", "empty", "used", "renamed"}) before.insert(id);
  // The set holds the ids of the workspaces that were there before the pull, here all five.
  dedupe_default_workspaces(target(), before);
  EXPECT_EQ(rows("SELECT id FROM workspaces ORDER BY id"), (std::vector<Row>{{"pinned"}, {"renamed"}, {"used"}}));
}

// Each name goes through both checks, so a default workspace name must also fail as a project name
// and the other way round. "  my WORKSPACE " matches after trimming and lowering, while "General
// 2" shows that a matching start is not enough and "GÉNERAL" that an accented letter does not
// equal the plain one.
TEST(DefaultNames, AreComparedTrimmedWithoutAsciiCase) {
  struct Case {
    std::string name;
    bool workspace;
    bool project;
  };
  for (const Case& c : std::vector<Case>{{"  my WORKSPACE ", true, false},
                                         {"Mi workspace", true, false},
                                         {"Mi espacio", false, false},
                                         {" general ", false, true},
                                         {"General 2", false, false},
                                         {"GÉNERAL", false, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store::is_default_workspace_name(c.name), c.workspace);
    EXPECT_EQ(store::is_default_project_name(c.name), c.project);
  }
}

}  // namespace apply_test
}  // namespace quorvel::sync

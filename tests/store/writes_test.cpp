/*
 * Checks what the save and delete functions leave in the database. Saves go through the store
 * functions, and the result is compared with the returned record, with a second read, or with raw
 * SQL on the store's file. Saving over an existing id is a merge for some fields: a field absent
 * from the input keeps its stored value, while one that is present replaces it. The cascade tests
 * build small trees of rows and check both what is removed and that a failed delete leaves the
 * rows in place.
 */
#include "store/writes.hpp"

#include <gtest/gtest.h>

#include "store/library.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::store {
namespace {

using testing::Row;
using testing::sqlite_exec;
using testing::sqlite_rows;

// The order of the members matters: store is opened from temp's path, and since members are
// destroyed in reverse, the store goes before the folder does.
class StoreWrites : public ::testing::Test {
 protected:
  std::vector<Row> rows(std::string_view sql) { return sqlite_rows(store->file(), sql); }

  testing::TempDir temp;
  SharedStore store = open_store(temp.path());
};

// Leaves read_only, ssh and privacy unset, which is what lets a save with this input show the
// handling of absent fields.
db::ConnectionInput connection(std::string id) {
  return db::ConnectionInput{.id = std::move(id), .project_id = "p", .name = "n", .host = "h", .port = 5432,
                             .username = "u", .database = "d"};
}

TEST_F(StoreWrites, WorkspaceSaveWithoutSharedOrSettingsKeepsTheStoredOnes) {
  // No id is given, so the store makes one; the later saves pass created.id to reach the same row.
  const WorkspaceRecord created = store_upsert_workspace(*store, WorkspaceInput{.name = "W", .pinned = false});
  EXPECT_FALSE(created.shared);
  EXPECT_EQ(created.sync_settings, no_sync_settings());

  const WorkspaceSyncSettings custom{.sync_dashboards = false};
  store_upsert_workspace(*store, WorkspaceInput{.id = created.id, .name = "W", .shared = true, .sync_settings = custom});
  // Leaves out shared and sync_settings, so both must survive from the save before it, while the
  // padded updated_at is stored trimmed as "t1".
  const WorkspaceRecord renamed =
      store_upsert_workspace(*store, WorkspaceInput{.id = created.id, .name = "W2", .pinned = true, .updated_at = "  t1 "});
  EXPECT_EQ(renamed, (WorkspaceRecord{.id = created.id, .name = "W2", .pinned = true, .shared = true, .sync_settings = custom}));
  EXPECT_EQ(rows("SELECT updated_at FROM workspaces WHERE name = 'W2'"), (std::vector<Row>{{"t1"}}));
}

TEST_F(StoreWrites, ConnectionSavesFollowTheConflictRules) {
  const db::SshInput tunnel{.enabled = true, .host = " jump ", .port = 22, .username = " ops ",
                            .auth = db::SshAuth::kKey, .key_path = " /k ", .password = "secret"};
  const pii::PrivacySettings masking{.mask_pii = true, .pii_columns = {"email"}};
  struct Step {
    std::string name;
    db::ConnectionInput input;
    bool read_only;
    std::optional<db::SshConfig> ssh;
    std::optional<pii::PrivacySettings> privacy;
  };
  // What the tunnel input should become once stored: host, user name and key path lose their
  // padding, and there is no password.
  const db::SshConfig stored_tunnel{.host = "jump", .port = 22, .username = "ops", .auth = db::SshAuth::kKey,
                                     .key_path = "/k"};
  // The steps all save connection "c", so their order matters: each one starts from the row the
  // step before it left. The third, for example, passes only if the second stored its tunnel,
  // masking and read-only flag.
  std::vector<Step> steps;
  steps.push_back({"new without readOnly", connection("c"), false, std::nullopt, std::nullopt});
  auto protected_input = connection("c");
  protected_input.read_only = true;
  protected_input.ssh = tunnel;
  protected_input.privacy = masking;
  steps.push_back({"sets everything", protected_input, true, stored_tunnel, masking});
  steps.push_back({"absent fields keep the stored ones", connection("c"), true, stored_tunnel, masking});
  auto disabled = connection("c");
  // A present but disabled tunnel removes the stored one, and its host "x" is dropped. The empty
  // privacy settings are a value of their own: they replace the masking and read back as empty
  // settings, not as nullopt.
  disabled.ssh = db::SshInput{.enabled = false, .host = "x"};
  disabled.privacy = pii::PrivacySettings{};
  disabled.read_only = false;
  steps.push_back({"a disabled tunnel clears it", disabled, false, std::nullopt, pii::PrivacySettings{}});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const ConnectionRecord saved = store_upsert_connection(*store, step.input);
    EXPECT_EQ(saved.read_only, step.read_only);
    EXPECT_EQ(saved.ssh, step.ssh);
    EXPECT_EQ(saved.privacy, step.privacy);
    EXPECT_EQ(store_get_connection(*store, "c"), saved);
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM connections WHERE ssh_config LIKE '%secret%'"), (std::vector<Row>{{"0"}}));
}

TEST(UsableSchemaPath, TrimsAndRefusesForeignPaths) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> usable;
  };
  // Relative paths pass, but drive letters, with either slash, and backslash shares are refused.
  // The last case gives its length of 4 because a plain literal would end at the embedded zero and
  // arrive as "/a".
  for (const Case& c : std::initializer_list<Case>{{std::nullopt, std::nullopt},
                                                   {"   ", std::nullopt},
                                                   {"  /srv/repo  ", "/srv/repo"},
                                                   {"repos/api", "repos/api"},
                                                   {"C:\\repos\\api", std::nullopt},
                                                   {"D:/repos", std::nullopt},
                                                   {"\\\\server\\share", std::nullopt},
                                                   {std::string("/a\0b", 4), std::nullopt}}) {
    SCOPED_TRACE(c.path.value_or("<none>"));
    EXPECT_EQ(usable_schema_path(c.path), c.usable);
  }
}

TEST_F(StoreWrites, WorkspaceCascadeRemovesTheWholeTree) {
  // Builds one workspace with two projects of two connections each, every connection with one
  // folder: four connections and four folders to remove.
  const std::string w = store_upsert_workspace(*store, WorkspaceInput{.name = "W"}).id;
  for (const std::string project : {"p1", "p2"}) {
    store_upsert_project(*store, ProjectInput{.id = project, .workspace_id = w, .name = project});
    for (const std::string suffix : {"a", "b"}) {
      auto input = connection(project + suffix);
      input.project_id = project;
      store_upsert_connection(*store, input);
      store_upsert_query_folder(*store, QueryFolder{.id = "f" + project + suffix, .connection_id = project + suffix});
    }
  }
  // Only connection p1a gets a history entry and a chat session. The cascade removes the history
  // but leaves the chat session row, as the last check expects.
  sqlite_exec(store->file(), "INSERT INTO query_history VALUES ('h', 'p1a', 'select 1', 't', 1, 1, NULL);"
                             "INSERT INTO ai_chat_sessions VALUES ('p1a', '[]', 't')");
  store_delete_workspace_cascade(*store, w);
  for (const char* table : {"connections", "query_folders", "query_history"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM ") + table), (std::vector<Row>{{"0"}}));
  }
  EXPECT_EQ(rows("SELECT name FROM projects"), (std::vector<Row>{{"General"}}));
  EXPECT_EQ(rows("SELECT connection_id FROM ai_chat_sessions"), (std::vector<Row>{{"p1a"}}));
}

TEST_F(StoreWrites, CascadeThatFailsHalfWayChangesNothing) {
  store_upsert_connection(*store, connection("c"));
  store_upsert_query_favorite(*store, QueryFavorite{.id = "g", .connection_id = "c", .name = "g", .sql = "s"});
  store_upsert_dashboard(*store, Dashboard{.id = "d", .connection_id = "c", .definition = {"{}"}});
  // The trigger aborts any delete of a dashboard, so the cascade fails at that table. The
  // connection and its favorite must both still exist afterwards, which holds only if the deletes
  // share one transaction.
  sqlite_exec(store->file(), "CREATE TRIGGER keep BEFORE DELETE ON dashboards BEGIN SELECT RAISE(ABORT, 'locked'); END");

  EXPECT_THROW(store_delete_connection_cascade(*store, "c"), core::AppError);
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM connections), (SELECT COUNT(*) FROM query_favorites)"),
            (std::vector<Row>{{"1", "1"}}));
  EXPECT_EQ(store_get_connection(*store, "c").id, "c") << "the store stays usable";
}

}  // namespace
}  // namespace quorvel::store

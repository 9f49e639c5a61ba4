/*
 * Checks how saved text and table rows become typed records, and which fallback applies when a
 * value makes no sense. The tests that need a store open one in a temporary folder and write rows
 * with raw SQL, which lets a column hold values such as an oversized port or broken JSON. They
 * then read the rows back through the list and get functions and compare whole records. A setting
 * that cannot be parsed is flagged on its record, and connection_target later turns that flag into
 * an error.
 */
#include "store/records.hpp"

#include <gtest/gtest.h>

#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::store {
namespace {

// Engine names match by exact case, and text that matches nothing is not an error: "MySQL" misses
// "mysql" and reads as PostgreSQL, just as "pg" does.
TEST(StoredTexts, ReadEngineAndTlsModeByExactText) {
  struct Case {
    std::string_view text;
    db::DbType type;
  };
  for (const Case& c : std::initializer_list<Case>{{"mysql", db::DbType::kMysql},
                                                   {"mariadb", db::DbType::kMariadb},
                                                   {"mssql", db::DbType::kSqlserver},
                                                   {"sqlserver", db::DbType::kSqlserver},
                                                   {"sqlite", db::DbType::kSqlite},
                                                   {"MySQL", db::DbType::kPostgresql},
                                                   {"pg", db::DbType::kPostgresql}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(db_type_from_stored(c.text), c.type);
  }
  EXPECT_EQ(ssl_mode_from_stored("require"), db::SslMode::kRequire);
  EXPECT_EQ(ssl_mode_from_stored("verify"), db::SslMode::kVerify);
  // TLS modes are case-sensitive too, and their fallback is kDisable, so a misspelt "Verify" turns
  // TLS off instead of failing.
  EXPECT_EQ(ssl_mode_from_stored("Verify"), db::SslMode::kDisable);
  EXPECT_EQ(ssl_mode_from_stored(""), db::SslMode::kDisable);
}

TEST(WorkspaceSyncSettings, UnreadableTextGivesTheDefaultsOfNoSettings) {
  const WorkspaceSyncSettings all_true{};
  const WorkspaceSyncSettings none = no_sync_settings();
  struct Case {
    std::string_view text;
    WorkspaceSyncSettings expected;
  };
  // Two fallbacks are kept apart here. Valid input that leaves fields out takes the struct's own
  // defaults for them, and unknown keys are ignored. Text refused as a whole gives
  // no_sync_settings(): a repeated key, a null or a number in place of a boolean, or a second
  // document after the first. An array fills the fields by position, so [false] sets only
  // sync_projects.
  for (const Case& c : std::initializer_list<Case>{
           {"{}", all_true},
           {R"( {"syncProjects":true,"syncQueryLibrary":true} )", all_true},
           {R"({"syncDashboards":false,"other":[1]})", WorkspaceSyncSettings{.sync_dashboards = false}},
           {"[false]", WorkspaceSyncSettings{.sync_projects = false}},
           {"[true,true,true,true,true,true,true]", none},
           {R"({"syncProjects":true,"syncProjects":false})", none},
           {R"({"syncProjects":null})", none},
           {R"({"syncProjects":1})", none},
           {"{} {}", none},
           {"not json", none},
           {"", none}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_workspace_sync_settings(c.text), c.expected);
  }
  // Six keys are written, which is why the array of seven values above is one too many and is
  // refused.
  EXPECT_EQ(serialize_workspace_sync_settings(none),
            R"({"syncProjects":true,"syncQueryLibrary":true,"syncSchemaVersions":true,"syncBusinessRules":true,"syncDashboards":true,"storeCredentialsLocally":false})");
  EXPECT_EQ(parse_workspace_sync_settings(serialize_workspace_sync_settings(none)), none);
}

TEST(StoreListConnections, ReadsEachColumnByItsRuleInListOrder) {
  testing::TempDir temp;
  const SharedStore store = open_store(temp.path());
  // Row a carries the odd values, b an unknown engine name and a valid tunnel, and c is the only
  // pinned row.
  testing::sqlite_exec(
      store->file(),
      "INSERT INTO connections (id, project_id, name, db_type, host, port, username, database_name, ssl_mode, pinned, "
      "timeout_secs, schema_path, sql_schema, read_only, ssh_config, privacy_config) VALUES "
      "('a', 'p', 'beta', 'mssql', 'h', 70000, 'u', 'd', 'require', 0, 4294967301, '  ', '  sales  ', 2, 'not json', "
      "'{\"maskPii\":true,\"piiColumns\":[\"email\"]}'),"
      "('b', 'p', 'Zeta', 'oracle', 'h', 1521, 'u', 'd', 'disable', 0, 30, NULL, '   ', 0, "
      "'{\"host\":\"jump\",\"port\":2222,\"username\":\"ops\",\"auth\":\"key\",\"keyPath\":\"/k\"}', NULL),"
      "('c', 'p', 'zulu', 'sqlite', 'h', 0, 'u', 'd', 'verify', 1, 30, NULL, NULL, 0, NULL, NULL)");

  // Expected order is c, b, a: the pinned row first, then names compared by character code, where
  // 'Z' (90) sorts before 'b' (98).
  const std::vector<ConnectionRecord> records = store_list_connections(*store);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id, "c") << "pinned first";
  EXPECT_EQ(records[1].id, "b") << "upper-case names before lower-case ones";
  const ConnectionRecord& a = records[2];
  EXPECT_EQ(a.db_type, db::DbType::kSqlserver);
  // The port keeps its low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(a.port, static_cast<std::uint16_t>(70000));
  // 4294967301 is 2^32 + 5, so 5 is left in 32 bits.
  EXPECT_EQ(a.timeout_secs, 5u);
  // schema_path comes back exactly as stored, blanks included, while the schema is trimmed and a
  // blank one, as in row b, becomes nullopt.
  EXPECT_EQ(a.schema_path, "  ");
  EXPECT_EQ(a.schema, "sales");
  EXPECT_TRUE(a.read_only);
  EXPECT_EQ(a.ssh, std::nullopt);
  EXPECT_EQ(a.privacy, (pii::PrivacySettings{.mask_pii = true, .pii_columns = {"email"}}));
  EXPECT_EQ(a.unreadable, (UnreadableSettings{.ssh = true}));
  EXPECT_EQ(records[0].unreadable, UnreadableSettings{}) << "NULL is no setting, not an unreadable one";
  EXPECT_EQ(records[1].schema, std::nullopt);
  EXPECT_EQ(records[1].ssh, (db::SshConfig{.host = "jump", .port = 2222, .username = "ops", .auth = db::SshAuth::kKey,
                                            .key_path = "/k"}));
  EXPECT_EQ(store_get_connection(*store, "b"), records[1]);

  try {
    store_get_connection(*store, "missing");
    FAIL();
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "Query returned no rows");
  }
  // One row that cannot be read fails the whole list, so a caller does not mistake a shortened
  // list for the full one.
  testing::sqlite_exec(store->file(), "UPDATE connections SET project_id = NULL WHERE id = 'b'");
  EXPECT_THROW(store_list_connections(*store), core::AppError) << "no partial list";
}

TEST(ConnectionTarget, RefusesARecordWithAnUnreadableSettingNamingIt) {
  struct Case {
    UnreadableSettings unreadable;
    std::string_view setting;
  };
  // When both flags are set the message names SSH, so the SSH flag has to be tested before the
  // privacy one.
  for (const Case& c : std::initializer_list<Case>{{{.ssh = true}, "SSH"},
                                                   {{.privacy = true}, "privacy"},
                                                   {{.ssh = true, .privacy = true}, "SSH"}}) {
    SCOPED_TRACE(c.setting);
    try {
      connection_target(ConnectionRecord{.id = "c", .unreadable = c.unreadable});
      FAIL() << "opened";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.kind(), core::AppErrorKind::kStore);
      EXPECT_EQ(error.text(), "The saved " + std::string(c.setting) +
                                  " settings of this connection cannot be read; open the connection settings and save "
                                  "them again.");
    }
  }
  EXPECT_EQ(connection_target(ConnectionRecord{.id = "c", .host = "h"}).host, "h");
}

TEST(StoreListWorkspaces, ReadUnreadableSettingsAndNullWorkspaceId) {
  testing::TempDir temp;
  const SharedStore store = open_store(temp.path());
  // The checks below compare complete lists, so any rows that open_store left in these tables must
  // go first.
  testing::sqlite_exec(store->file(),
                       "DELETE FROM workspaces; DELETE FROM projects;"
                       "INSERT INTO workspaces (id, name, pinned, shared, sync_settings) VALUES ('w', 'W', 0, 0, 'x');"
                       "INSERT INTO projects (id, workspace_id, name, pinned) VALUES ('p', NULL, 'P', 3)");
  EXPECT_EQ(store_list_workspaces(*store),
            (std::vector<WorkspaceRecord>{{.id = "w", .name = "W", .sync_settings = no_sync_settings()}}));
  // A NULL workspace_id leaves the field at its default instead of throwing, and a pinned value of
  // 3 counts as true.
  EXPECT_EQ(store_list_projects(*store), (std::vector<ProjectRecord>{{.id = "p", .name = "P", .pinned = true}}));
}

}  // namespace
}  // namespace quorvel::store

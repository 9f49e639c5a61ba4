/*
 * Checks that opening a store creates it with its defaults, brings older files up to schema
 * version 14 and changes nothing when repeated. Older stores are made by writing an early schema
 * by hand or by stripping a current one, then lowering `user_version`, which tells open_store
 * where to start. The tests look at the file through separate SQLite helpers rather than through
 * the store. Two failure tests use triggers that refuse inserts, because a failed migration must
 * stop the opening while a failed import of rule files must not. The last tests cover swapping the
 * open store and the check on folder names.
 */
#include "store/local_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/atomic_file.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::store {
namespace {

namespace fs = std::filesystem;
using testing::Row;
using testing::sqlite_exec;
using testing::sqlite_rows;

// Every row of every user table, so a test can tell whether opening changed anything.
std::vector<Row> whole_store(const fs::path& file) {
  std::vector<Row> all;
  for (const Row& table : sqlite_rows(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // A marker row per table keeps empty tables visible and separates the rows of one table from
    // those of the next.
    all.push_back({"table", table[0]});
    for (Row& row : sqlite_rows(file, "SELECT * FROM " + table[0] + " ORDER BY 1")) all.push_back(std::move(row));
  }
  return all;
}

// Uses at(), so a query without rows throws instead of reading past the end.
std::string single(const fs::path& file, std::string_view sql) { return sqlite_rows(file, sql).at(0).at(0); }

// The schema of a file written before projects had workspaces and before
// connections had a project: what an early release left on disk.
void write_version_1_store(const fs::path& dir) {
  // SQLite creates a missing database file but not its folder.
  fs::create_directories(dir);
  sqlite_exec(dir / kStoreFileName,
              "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, pinned INTEGER NOT NULL DEFAULT 0);"
              "CREATE TABLE connections (id TEXT PRIMARY KEY, name TEXT NOT NULL, db_type TEXT NOT NULL, host TEXT NOT "
              "NULL, port INTEGER NOT NULL, username TEXT NOT NULL, database_name TEXT NOT NULL, ssl_mode TEXT NOT NULL, "
              "pinned INTEGER NOT NULL DEFAULT 0, timeout_secs INTEGER NOT NULL DEFAULT 30, schema_path TEXT);"
              "INSERT INTO connections (id, name, db_type, host, port, username, database_name, ssl_mode, schema_path) "
              "VALUES ('c1', 'one', 'postgresql', 'h', 5432, 'u', 'd', 'disable', '/old/path'),"
              "('../escape', 'two', 'mysql', 'h', 3306, 'u', 'd', 'disable', NULL);"
              "PRAGMA user_version = 1;");
}

// A version 11 store: today's schema without what migrations 12 to 14 add.
void write_version_11_store(const fs::path& dir) {
  // Opening first creates the current schema; the statements below then take parts away and set
  // the version back. The dashboard row is there for the migration to find.
  open_store(dir);
  sqlite_exec(dir / kStoreFileName,
              "DROP TABLE sync_dirty; DROP TABLE sync_blobs;"
              "ALTER TABLE workspaces DROP COLUMN updated_at; ALTER TABLE projects DROP COLUMN updated_at;"
              "ALTER TABLE connections DROP COLUMN updated_at;"
              "INSERT INTO dashboards VALUES ('d1', 'c1', 'Sales', NULL, '{}', 't', 't');"
              "PRAGMA user_version = 11;");
}

// The folder has to exist before the file is written, and its name is the connection id that the
// import stores with the rules.
void write_rules_file(const fs::path& dir, const std::string& connection_id, const std::string& text) {
  fs::create_directories(dir / "schema-rag" / connection_id);
  core::write_file_atomically(dir / "schema-rag" / connection_id / "business-rules.json", text);
}

TEST(OpenStore, FreshFolderHoldsExactlyTheDefaults) {
  testing::TempDir temp;
  const fs::path dir = temp.path() / "guest";
  open_store(dir);
  const fs::path file = dir / kStoreFileName;

  struct stat info{};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  // The mask keeps the permission bits only; 0700 gives access to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(single(file, "PRAGMA user_version"), "14");
  const auto workspaces = sqlite_rows(file, "SELECT id, name, pinned, shared, updated_at FROM workspaces");
  ASSERT_EQ(workspaces.size(), 1u);
  EXPECT_EQ(workspaces[0][1], "Mi workspace");
  EXPECT_EQ(workspaces[0][2], "0");
  // The row helper returns SQL NULL as the text "NULL", so this checks that the column was filled.
  EXPECT_NE(workspaces[0][4], "NULL");
  const auto projects = sqlite_rows(file, "SELECT name, workspace_id, pinned FROM projects");
  // The seeded project must point at the id of the seeded workspace.
  EXPECT_EQ(projects, (std::vector<Row>{{"General", workspaces[0][0], "0"}}));
  EXPECT_EQ(sqlite_rows(file, "SELECT id, display_name, email, bio FROM user_profile"),
            (std::vector<Row>{{"1", "Usuario", "", ""}}));
  for (const char* table : {"connections", "query_history", "query_favorites", "query_folders", "dashboards",
                            "ai_chat_sessions", "ssh_known_hosts", "sync_dirty", "sync_blobs", "sync_pending_deletes"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(single(file, std::string("SELECT COUNT(*) FROM ") + table), "0");
  }

  // Opening again must add no second set of defaults and touch no timestamp; the snapshot holds
  // every column, so either would show.
  const auto before = whole_store(file);
  open_store(dir);
  EXPECT_EQ(whole_store(file), before);
}

TEST(OpenStore, MigratesAVersion1Store) {
  testing::TempDir temp;
  const fs::path dir = temp.path() / "profile";
  write_version_1_store(dir);
  open_store(dir);
  const fs::path file = dir / kStoreFileName;

  EXPECT_EQ(single(file, "PRAGMA user_version"), "14");
  const std::string general = single(file, "SELECT id FROM projects WHERE name = 'General'");
  const std::string workspace = single(file, "SELECT id FROM workspaces WHERE name = 'Mi workspace'");
  // Fails if the project is not linked to the new workspace. Only the first row is read, and here
  // "General" is the one project.
  EXPECT_EQ(single(file, "SELECT workspace_id FROM projects"), workspace);
  // Both old connections move into the "General" project. The stored "/old/path" is replaced by a
  // folder under this store named after the id, while the connection without a path keeps NULL.
  EXPECT_EQ(sqlite_rows(file, "SELECT id, project_id, schema_path FROM connections ORDER BY id"),
            (std::vector<Row>{{"../escape", general, "NULL"}, {"c1", general, (dir / "schema-repos" / "c1").string()}}));
  EXPECT_EQ(single(file, "SELECT COUNT(*) FROM user_profile"), "1");
  // Rows older than the `updated_at` column must get a value from the migration.
  EXPECT_EQ(single(file, "SELECT COUNT(*) FROM connections WHERE updated_at IS NULL"), "0");

  const auto before = whole_store(file);
  open_store(dir);
  EXPECT_EQ(whole_store(file), before);
}

TEST(OpenStore, MigratesAVersion11StoreAndImportsOldBusinessRules) {
  testing::TempDir temp;
  const fs::path dir = temp.path() / "profile";
  write_version_11_store(dir);
  const std::string rules = R"({"version":3,"text":"Revenue excludes tax","suggestions":[],"dismissed":[]})";
  write_rules_file(dir, "c1", rules);
  // Blank rule text is skipped, and so is the file below that is not JSON; neither keeps the store
  // from opening.
  write_rules_file(dir, "c2", R"({"text":"   "})");
  write_rules_file(dir, "c3", "not json");
  open_store(dir);
  const fs::path file = dir / kStoreFileName;

  EXPECT_EQ(single(file, "PRAGMA user_version"), "14");
  // Only "c1" is imported, and its payload is the file's text unchanged, including the keys
  // besides "text".
  EXPECT_EQ(sqlite_rows(file, "SELECT resource, id, payload FROM sync_blobs"),
            (std::vector<Row>{{"business_rules", "c1", rules}}));
  // Both the imported rules and the dashboard that was there before the migration are marked as
  // dirty.
  EXPECT_EQ(sqlite_rows(file, "SELECT resource, id FROM sync_dirty ORDER BY resource"),
            (std::vector<Row>{{"business_rules", "c1"}, {"dashboard", "d1"}}));
  // The import copies the rules and leaves the source file in place, so the reopening below also
  // shows that the file is not imported twice.
  EXPECT_TRUE(fs::exists(dir / "schema-rag" / "c1" / "business-rules.json"));

  const auto before = whole_store(file);
  open_store(dir);
  EXPECT_EQ(whole_store(file), before);
}

TEST(OpenStore, FailedMigrationLeavesTheLastFinishedVersionAndIsRepeated) {
  testing::TempDir temp;
  const fs::path dir = temp.path() / "profile";
  write_version_11_store(dir);
  const fs::path file = dir / kStoreFileName;
  // Migration 12 fails at its last statement, after it added columns.
  sqlite_exec(file,
              "CREATE TABLE sync_dirty (resource TEXT NOT NULL, id TEXT NOT NULL, PRIMARY KEY (resource, id));"
              "CREATE TRIGGER refuse BEFORE INSERT ON sync_dirty BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  try {
    open_store(dir);
    // FAIL() returns from the test at once, since the checks below make sense only after a refused
    // opening.
    FAIL() << "opening should fail";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "refused");
  }
  // The version must still be 11, because raising it would make the next opening skip the
  // unfinished migration.
  EXPECT_EQ(single(file, "PRAGMA user_version"), "11");
  // The column had already been added when the insert was refused. Its absence shows that schema
  // changes and version are rolled back together.
  EXPECT_EQ(single(file, "SELECT COUNT(*) FROM pragma_table_info('workspaces') WHERE name = 'updated_at'"), "0");

  // Only the trigger goes; the `sync_dirty` table stays, so the repeated migration must cope with
  // a table that already exists.
  sqlite_exec(file, "DROP TRIGGER refuse");
  open_store(dir);
  EXPECT_EQ(single(file, "PRAGMA user_version"), "14");
  EXPECT_EQ(sqlite_rows(file, "SELECT resource, id FROM sync_dirty"), (std::vector<Row>{{"dashboard", "d1"}}));
}

TEST(OpenStore, FailedBusinessRulesImportIsRetriedByTheNextOpening) {
  testing::TempDir temp;
  const fs::path dir = temp.path() / "profile";
  write_version_11_store(dir);
  write_rules_file(dir, "c1", R"({"text":"Active means paid"})");
  const fs::path file = dir / kStoreFileName;
  // The table is created beforehand so that the trigger can sit on it and refuse the import's
  // insert, while the migrations themselves go through.
  sqlite_exec(file,
              "CREATE TABLE sync_blobs (resource TEXT NOT NULL, id TEXT NOT NULL, payload TEXT NOT NULL, updated_at "
              "TEXT NOT NULL, PRIMARY KEY (resource, id));"
              "CREATE TRIGGER refuse BEFORE INSERT ON sync_blobs BEGIN SELECT RAISE(ABORT, 'disk full'); END;");

  // Must not throw: the schema reaches version 14 although the import stored nothing.
  open_store(dir);
  EXPECT_EQ(single(file, "PRAGMA user_version"), "14");
  EXPECT_EQ(single(file, "SELECT COUNT(*) FROM sync_blobs"), "0");

  sqlite_exec(file, "DROP TRIGGER refuse");
  // The version is already 14 here, so the retry cannot depend on a migration being due.
  open_store(dir);
  EXPECT_EQ(sqlite_rows(file, "SELECT resource, id FROM sync_blobs"), (std::vector<Row>{{"business_rules", "c1"}}));
  // With the row deleted, a further opening must not bring it back. That the import is done must
  // therefore be remembered apart from the imported rows.
  sqlite_exec(file, "DELETE FROM sync_blobs");
  open_store(dir);
  EXPECT_EQ(single(file, "SELECT COUNT(*) FROM sync_blobs"), "0") << "a finished import is not run again";
}

// Version 20 is above the 14 this code knows. Opening must neither fail nor lower the number.
TEST(OpenStore, FileOfALaterVersionIsLeftAsItIs) {
  testing::TempDir temp;
  const fs::path dir = temp.path() / "profile";
  open_store(dir);
  sqlite_exec(dir / kStoreFileName, "PRAGMA user_version = 20");
  open_store(dir);
  EXPECT_EQ(single(dir / kStoreFileName, "PRAGMA user_version"), "20");
}

TEST(StoreHandle, ReplaceKeepsTheOldStoreForItsHolders) {
  testing::TempDir temp;
  StoreHandle handle(temp.path(), open_store(temp.path() / "a"));
  // Holds a share in the first store, so replacing it in the handle must not close it.
  const SharedStore old_store = handle.current();
  handle.replace(open_store(temp.path() / "b"));
  EXPECT_EQ(handle.current()->dir(), temp.path() / "b");
  EXPECT_EQ(old_store->dir(), temp.path() / "a");
  // A real query shows that the old database is still open; the count of 1 is the seeded project.
  EXPECT_EQ(old_store->with_db([](Database& db) { return query_int64(db, "SELECT COUNT(*) FROM projects"); }), 1);
}

TEST(IsPlainFolderName, RefusesSeparatorsAndDotNames) {
  struct Case {
    std::string_view name;
    bool plain;
  };
  // The backslash is refused as well as the slash. The last name needs an explicit length of 3,
  // since a plain literal would end at the zero byte and be read as "a".
  for (const Case& c : std::initializer_list<Case>{{"c1", true},
                                                   {"3f2a-uuid", true},
                                                   {"", false},
                                                   {".", false},
                                                   {"..", false},
                                                   {"a/b", false},
                                                   {"a\\b", false},
                                                   {std::string_view("a\0b", 3), false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_plain_folder_name(c.name), c.plain);
  }
}

}  // namespace
}  // namespace quorvel::store

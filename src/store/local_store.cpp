/*
 * Opens a profile's SQLite store and brings its file up to the current schema. open_store creates
 * the folder and base tables, adds missing columns and then runs the numbered migrations, all in
 * one with_db call; the order matters because each stage alters tables the one before it made. The
 * import of old business rules follows once that lock is released, and only while its marker file
 * exists. StoreHandle shares the opened store between threads and swaps it when the profile
 * changes.
 */
#include "store/local_store.hpp"

#include <fmt/format.h>

#include <functional>
#include <system_error>

#include "store/app_settings.hpp"
#include "core/atomic_file.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/private_folder.hpp"
#include "core/json.hpp"
#include "core/time_stamp.hpp"
#include "store/legacy_business_rules.hpp"
#include "vault/signed_in_user.hpp"

namespace quorvel::store {
namespace {

namespace fs = std::filesystem;

// These are the tables as they stood before the later columns, so a new file goes through the same
// check_columns and migration steps as an old one. IF NOT EXISTS leaves an existing table
// untouched: a column added to this text would never reach files that already have the table, so
// new columns need a step of their own.
constexpr std::string_view kBaseTables =
    "CREATE TABLE IF NOT EXISTS projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, pinned INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS connections (id TEXT PRIMARY KEY, name TEXT NOT NULL, db_type TEXT NOT NULL, "
    "host TEXT NOT NULL, port INTEGER NOT NULL, username TEXT NOT NULL, database_name TEXT NOT NULL, "
    "ssl_mode TEXT NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, timeout_secs INTEGER NOT NULL DEFAULT 30);"
    "CREATE TABLE IF NOT EXISTS ssh_known_hosts (host_port TEXT PRIMARY KEY, fingerprint TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS query_history (id TEXT PRIMARY KEY, connection_id TEXT NOT NULL, sql TEXT NOT NULL, "
    "executed_at TEXT NOT NULL, duration_ms INTEGER NOT NULL, success INTEGER NOT NULL, error TEXT);"
    "CREATE TABLE IF NOT EXISTS query_favorites (id TEXT PRIMARY KEY, connection_id TEXT NOT NULL, "
    "name TEXT NOT NULL, sql TEXT NOT NULL, created_at TEXT NOT NULL);";

// Shared by migrations 6 and 13, which must create the same table; IF NOT EXISTS makes the second
// run harmless when the first already made it.
constexpr std::string_view kCreateAiChatSessions =
    "CREATE TABLE IF NOT EXISTS ai_chat_sessions (connection_id TEXT PRIMARY KEY, sessions_json TEXT NOT NULL, "
    "updated_at TEXT NOT NULL);";

// A file in the profile folder that says the one-time import of old
// business-rules files has not finished; it survives failed openings so the
// import is retried until it completes.
constexpr std::string_view kImportPendingMarker = "business-rules-import.pending";

// SQLite's ADD COLUMN has no IF NOT EXISTS form and fails on a column that exists, so this test is
// what makes a step repeatable. `ddl` must add exactly the `column` of `table` that is tested.
void add_column_if_missing(Database& db, std::string_view table, std::string_view column, std::string_view ddl) {
  if (!column_exists(db, table, column)) db.execute_batch(ddl);
}

// An exception from `work` skips the commit, so its statements take effect together or not at all.
void in_transaction(Database& db, const std::function<void()>& work) {
  Transaction transaction(db);
  work();
  transaction.commit();
}

// Runs on every opening, before the numbered migrations and without looking at user_version; the
// presence of each column alone decides what is done.
void check_columns(Database& db) {
  if (!column_exists(db, "connections", "project_id")) {
    // The column's presence is the only sign that this step was done, so adding it and filling it
    // must commit together; a column left behind without its project would never be filled later.
    // A new file passes here too and so starts with one "General" project, even with no
    // connections.
    in_transaction(db, [&] {
      db.execute_batch("ALTER TABLE connections ADD COLUMN project_id TEXT");
      const std::string id = core::new_uuid_v4();
      sqlite_execute(db, "INSERT INTO projects (id, name, pinned) VALUES (?1, ?2, 0)", {id, std::string("General")});
      sqlite_execute(db, "UPDATE connections SET project_id = ?1 WHERE project_id IS NULL", {id});
    });
  }
  add_column_if_missing(db, "projects", "schema_path", "ALTER TABLE projects ADD COLUMN schema_path TEXT");
  add_column_if_missing(db, "connections", "schema_path", "ALTER TABLE connections ADD COLUMN schema_path TEXT");
  add_column_if_missing(db, "connections", "sql_schema", "ALTER TABLE connections ADD COLUMN sql_schema TEXT");
  // SQLite accepts a new NOT NULL column only with a non-null default; the 0 leaves existing
  // connections writable.
  add_column_if_missing(db, "connections", "read_only",
                        "ALTER TABLE connections ADD COLUMN read_only INTEGER NOT NULL DEFAULT 0");
  add_column_if_missing(db, "connections", "ssh_config", "ALTER TABLE connections ADD COLUMN ssh_config TEXT");
  add_column_if_missing(db, "connections", "privacy_config", "ALTER TABLE connections ADD COLUMN privacy_config TEXT");
}

// A new SQLite file also reports 0, so a version that cannot be read makes migrate run every step
// from 2 on.
int read_user_version(Database& db) {
  try {
    return static_cast<int>(query_int64(db, "PRAGMA user_version"));
  } catch (const core::AppError&) {
    return 0;
  }
}

void migrate_schema_paths(Database& db, const fs::path& dir) {
  for (const std::string& id : query_text_column(db, "SELECT id FROM connections", {})) {
    // An id that is not a plain folder name would point outside schema-repos.
    if (!is_plain_folder_name(id)) continue;
    // Replaces whatever path the row had: for folder /p and id "a1" it stores /p/schema-repos/a1.
    // Only the text is written; no folder is created here.
    sqlite_execute(db, "UPDATE connections SET schema_path = ?1 WHERE id = ?2",
                   {(dir / "schema-repos" / id).string(), id});
  }
}

// CHECK (id = 1) limits the table to one row, the one the profile functions read and update by
// that id.
void migrate_user_profile(Database& db) {
  db.execute_batch(
      "CREATE TABLE IF NOT EXISTS user_profile (id INTEGER PRIMARY KEY CHECK (id = 1), display_name TEXT NOT NULL "
      "DEFAULT 'Usuario', email TEXT NOT NULL DEFAULT '', bio TEXT NOT NULL DEFAULT '', settings_json TEXT NOT NULL, "
      "updated_at TEXT NOT NULL)");
  // Keeps a profile that is already there if this step runs again on the file.
  if (query_int64(db, "SELECT COUNT(*) FROM user_profile WHERE id = 1") == 0) {
    sqlite_execute(db,
                   "INSERT INTO user_profile (id, display_name, email, bio, settings_json, updated_at) VALUES (1, "
                   "'Usuario', '', '', ?1, ?2)",
                   {core::to_json_text(store::AppSettings{}), core::now_rfc3339_utc()});
  }
}

void migrate_workspaces(Database& db) {
  db.execute_batch(
      "CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, pinned INTEGER NOT NULL "
      "DEFAULT 0)");
  add_column_if_missing(db, "projects", "workspace_id", "ALTER TABLE projects ADD COLUMN workspace_id TEXT");
  // NULL and the empty string both mean a project without a workspace. The count comes first so
  // that no empty workspace is added when every project has one; in a new file the "General"
  // project from check_columns causes "Mi workspace" to be created.
  if (query_int64(db, "SELECT COUNT(*) FROM projects WHERE workspace_id IS NULL OR workspace_id = ''") > 0) {
    const std::string id = core::new_uuid_v4();
    sqlite_execute(db, "INSERT INTO workspaces (id, name, pinned) VALUES (?1, ?2, 0)", {id, std::string("Mi workspace")});
    sqlite_execute(db, "UPDATE projects SET workspace_id = ?1 WHERE workspace_id IS NULL OR workspace_id = ''", {id});
  }
}

void migrate_query_folders(Database& db) {
  db.execute_batch(
      "CREATE TABLE IF NOT EXISTS query_folders (id TEXT PRIMARY KEY, connection_id TEXT NOT NULL, name TEXT NOT "
      "NULL, sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL)");
  add_column_if_missing(db, "query_favorites", "folder_id", "ALTER TABLE query_favorites ADD COLUMN folder_id TEXT");
  add_column_if_missing(db, "query_favorites", "pinned",
                        "ALTER TABLE query_favorites ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0");
  add_column_if_missing(db, "query_favorites", "updated_at", "ALTER TABLE query_favorites ADD COLUMN updated_at TEXT");
  // Favorites from before this column take their creation time; a row that already has a stamp
  // keeps it.
  db.execute_batch("UPDATE query_favorites SET updated_at = created_at WHERE updated_at IS NULL");
}

void migrate_sync_tables(Database& db) {
  // Taken once, so all rows filled by this step carry the same time.
  const std::string now = core::now_rfc3339_utc();
  for (const std::string_view table : {"workspaces", "projects", "connections"}) {
    // A table name cannot be a bound parameter, so it is formatted into the SQL; the names come
    // only from the fixed list above.
    add_column_if_missing(db, table, "updated_at", fmt::format("ALTER TABLE {} ADD COLUMN updated_at TEXT", table));
    sqlite_execute(db, fmt::format("UPDATE {} SET updated_at = ?1 WHERE updated_at IS NULL OR updated_at = ''", table),
                   {now});
  }
  db.execute_batch(
      "CREATE TABLE IF NOT EXISTS sync_dirty (resource TEXT NOT NULL, id TEXT NOT NULL, PRIMARY KEY (resource, id));"
      "CREATE TABLE IF NOT EXISTS sync_blobs (resource TEXT NOT NULL, id TEXT NOT NULL, payload TEXT NOT NULL, "
      "updated_at TEXT NOT NULL, PRIMARY KEY (resource, id));");
  // Queues the dashboards that already exist; it relies on step 6 having created their table. The
  // (resource, id) key with OR IGNORE keeps a pair that is already queued from failing the step.
  db.execute_batch("INSERT OR IGNORE INTO sync_dirty (resource, id) SELECT 'dashboard', id FROM dashboards");
}

// Each case lifts a file from the version before it to its own number. A new step needs both a
// case here and a higher kSchemaVersion: with the constant alone, the default branch does nothing
// and the version is still raised. A file past a step does not run it again, so a change to an old
// case does not reach it.
void run_migration(Database& db, int version, const fs::path& dir) {
  switch (version) {
    case 2: return migrate_schema_paths(db, dir);
    case 3: return migrate_user_profile(db);
    case 4: return migrate_workspaces(db);
    case 5: return migrate_query_folders(db);
    case 6:
      db.execute_batch(kCreateAiChatSessions);
      return db.execute_batch(
          "CREATE TABLE IF NOT EXISTS dashboards (id TEXT PRIMARY KEY, connection_id TEXT NOT NULL, name TEXT NOT "
          "NULL, description TEXT, definition_json TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT "
          "NULL);"
          "CREATE INDEX IF NOT EXISTS idx_dashboards_connection ON dashboards(connection_id);");
    case 7:
      return db.execute_batch(
          "CREATE TABLE IF NOT EXISTS sync_pending_deletes (resource TEXT NOT NULL, id TEXT NOT NULL, deleted_at "
          "TEXT NOT NULL, PRIMARY KEY (resource, id))");
    case 8:
      return add_column_if_missing(db, "workspaces", "shared",
                                   "ALTER TABLE workspaces ADD COLUMN shared INTEGER NOT NULL DEFAULT 0");
    case 9:
      add_column_if_missing(db, "query_folders", "updated_at", "ALTER TABLE query_folders ADD COLUMN updated_at TEXT");
      db.execute_batch("UPDATE query_folders SET updated_at = created_at WHERE updated_at IS NULL");
      sqlite_execute(db, "UPDATE query_folders SET updated_at = ?1", {core::now_rfc3339_utc()});
      return;
    case 10: sqlite_execute(db, "UPDATE query_folders SET updated_at = ?1", {core::now_rfc3339_utc()}); return;
    case 11:
      return add_column_if_missing(db, "workspaces", "sync_settings",
                                   "ALTER TABLE workspaces ADD COLUMN sync_settings TEXT NOT NULL DEFAULT "
                                   "'{\"syncProjects\":true,\"syncQueryLibrary\":true}'");
    case 12: return migrate_sync_tables(db);
    // Gives the table to files that passed version 6 without it.
    case 13: return db.execute_batch(kCreateAiChatSessions);
    case 14:
      return add_column_if_missing(db, "sync_dirty", "seq",
                                   "ALTER TABLE sync_dirty ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;");
    default: return;
  }
}

// Failures are turned into AppError because this runs inside with_db, where any other exception
// would mark the store as poisoned.
void mark_import_pending(const fs::path& marker) {
  // Written before migration 12 commits, so no opening can pass version 12
  // without the import being due.
  std::error_code ignored;
  // A marker left by an earlier opening is kept as it is; if the check itself fails it reads as
  // absent and the write is tried.
  if (fs::exists(marker, ignored)) return;
  try {
    core::write_file_atomically(marker, "");
  } catch (const std::exception& error) {
    throw core::AppError::store(error.what());
  }
}

void migrate(Database& db, const fs::path& dir) {
  // Read once, before the loop: a file at version 12 skips steps 2 to 12 and runs 13 and 14, each
  // with its own commit. A file above kSchemaVersion runs none and keeps its number.
  const int version = read_user_version(db);
  for (int step = 2; step <= kSchemaVersion; ++step) {
    if (version >= step) continue;
    if (step == 12) mark_import_pending(dir / kImportPendingMarker);
    in_transaction(db, [&] {
      run_migration(db, step, dir);
      db.execute_batch(fmt::format("PRAGMA user_version = {}", step));
    });
  }
}

}  // namespace

bool is_plain_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is given because the literal contains a NUL, at which a plain string_view would
  // end and so leave it out of the search. "a1" and "..a" pass; "a/b" does not.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

SharedStore open_store(const fs::path& profile_dir) {
  try {
    core::create_private_folders(profile_dir);
  } catch (const std::system_error& error) {
    throw core::AppError::store(error.code().message());
  }

  auto store = std::make_shared<LocalStore>(profile_dir, Database::open(profile_dir / kStoreFileName));
  // The import below receives the whole store, so it stays outside this block: with_db holds a
  // non-recursive mutex, and a nested call would lock it twice.
  store->with_db([&](Database& db) {
    // Write-ahead log with a sync at checkpoints only: a commit is one
    // append to the log instead of a journal file, four syncs and an unlink.
    // A killed process still loses nothing it committed (the log is in the
    // operating system's hands); only a power cut may undo the last commits.
    db.execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
    db.execute_batch(kBaseTables);
    check_columns(db);
    migrate(db, profile_dir);
  });
  const fs::path marker = profile_dir / kImportPendingMarker;
  std::error_code error;
  if (fs::exists(marker, error)) {
    try {
      import_legacy_business_rules(*store);
      // Reached only when the import returned normally. If the deletion fails, the marker remains
      // and the import runs again at the next opening, so it has to tolerate repetition.
      fs::remove(marker, error);
    } catch (const core::AppError& failure) {
      // The store itself is sound; the marker stays so the next opening
      // imports what is still missing.
      core::log_line("store", std::string("business-rules import postponed: ") + failure.what());
    }
  }
  return store;
}

// A shared_mutex cannot be moved; keeping it behind a unique_ptr lets the handle be moved. A
// moved-from handle has no lock and must not be used.
StoreHandle::StoreHandle(fs::path root, SharedStore store)
    : root_(std::move(root)), active_lock_(std::make_unique<std::shared_mutex>()), active_(std::move(store)) {}

// Returns a copy of the pointer, which keeps that store alive for the caller after replace has put
// another in its place. Callers should hold one copy for a whole operation, since two calls may
// give different stores.
SharedStore StoreHandle::current() const {
  std::shared_lock lock(*active_lock_);
  return active_;
}

void StoreHandle::replace(SharedStore store) {
  std::unique_lock lock(*active_lock_);
  // If no operation still holds the old store, it is destroyed here, while the exclusive lock is
  // held.
  active_ = std::move(store);
}

void remove_active_user_file(const fs::path& data_dir) {
  std::error_code ignored;
  fs::remove(data_dir / vault::kActiveUserFileName, ignored);
}

}  // namespace quorvel::store

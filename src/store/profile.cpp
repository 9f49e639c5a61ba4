/*
 * Reads and updates the single profile row, reports a store's size and row counts, and decides
 * whether a store holds more than the defaults that opening it creates. Functions that take a
 * LocalStore do their database work under with_db; those that take a Database lock nothing and
 * rely on the caller's lock or on a connection of their own. The default-name tests at the end
 * must agree with the names the migrations insert.
 */
#include "store/profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"
#include "core/time_stamp.hpp"

namespace quorvel::store {
namespace {

// The same name that migration 3 gives the first profile row.
constexpr std::string_view kDefaultDisplayName = "Usuario";

// Damaged settings do not keep the profile from loading. The stored text stays as it is until the
// next update, which writes back the defaults read here unless new settings are given.
store::AppSettings read_settings(const std::string& text) {
  try {
    return core::read_json_text<store::AppSettings>(text);
  } catch (const core::JsonReadError&) {
    return store::AppSettings{};
  }
}

std::int64_t count_rows(Database& db, std::string_view table) {
  // The name goes into the SQL as text because a table cannot be bound; callers pass fixed names
  // only.
  return query_int64(db, fmt::format("SELECT COUNT(*) FROM {}", table));
}

bool table_exists(Database& db, std::string_view table) {
  return query_int64(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                     {std::string(table)}) > 0;
}

// More than one row, or one that is pinned or not named as the default.
bool has_own_rows(Database& db, std::string_view table, bool (*is_default_name)(std::string_view)) {
  Statement statement(db, fmt::format("SELECT name, pinned FROM {}", table));
  std::size_t rows = 0;
  bool own = false;
  while (statement.step()) {
    ++rows;
    const std::string name = statement.column_text(0);
    const std::int64_t pinned = statement.column_int64(1);
    // One unpinned row with the default name is not the user's own, nor is an empty table.
    // Renaming or pinning that row makes it own, and so does a second row even under the default
    // name.
    if (pinned != 0 || !is_default_name(name)) own = true;
  }
  return rows > 1 || own;
}

}  // namespace

UserProfile store_get_user_profile(LocalStore& store) {
  return store.with_db([](Database& db) {
    Statement statement(db, "SELECT display_name, email, bio, settings_json, updated_at FROM user_profile WHERE id = 1");
    if (!statement.step()) throw core::AppError::store(std::string(kNoRowsMessage));
    UserProfile profile{.settings = read_settings(statement.column_text(3))};
    profile.display_name = statement.column_text(0);
    profile.email = statement.column_text(1);
    profile.bio = statement.column_text(2);
    profile.updated_at = statement.column_text(4);
    return profile;
  });
}

UserProfile store_update_user_profile(LocalStore& store, const UserProfileInput& input) {
  // Reads first, so fields missing from the input keep their stored values, and a missing row
  // throws before anything is written. This call locks and releases the store by itself; it cannot
  // move into the with_db below, whose mutex is not recursive.
  UserProfile profile = store_get_user_profile(store);
  if (input.display_name) profile.display_name = std::string(core::trim_unicode_white_space(*input.display_name));
  if (input.email) profile.email = std::string(core::trim_unicode_white_space(*input.email));
  if (input.bio) profile.bio = std::string(core::trim_unicode_white_space(*input.bio));
  if (input.settings) profile.settings = *input.settings;
  // Tested after trimming, so an input of "  " ends up as the default name; an empty name already
  // stored is replaced too, even when the input has none.
  if (profile.display_name.empty()) profile.display_name = kDefaultDisplayName;
  profile.updated_at = core::now_rfc3339_utc();
  // Converted before the lock is taken, so an exception from the conversion cannot poison the
  // store.
  const std::string settings_json = core::to_json_text(profile.settings);
  store.with_db([&](Database& db) {
    sqlite_execute(db,
                   "UPDATE user_profile SET display_name = ?1, email = ?2, bio = ?3, settings_json = ?4, updated_at = "
                   "?5 WHERE id = 1",
                   {profile.display_name, profile.email, profile.bio, settings_json, profile.updated_at});
  });
  return profile;
}

namespace {

// The store's bytes on disk: in WAL mode recent writes live in the "-wal"
// file until a checkpoint moves them, beside the "-shm" index, so the main
// file alone under-reports. A file that is absent counts nothing.
std::uint64_t store_files_size(const std::filesystem::path& file) {
  std::uint64_t total = 0;
  for (const std::string_view suffix : {"", "-wal", "-shm"}) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file.string() + std::string(suffix), error);
    if (!error) total += static_cast<std::uint64_t>(size);
  }
  return total;
}

}  // namespace

AppDataInfo store_app_data_info(LocalStore& store) {
  const std::filesystem::path file = store.file();
  // The size is taken before the lock, so a write that lands in between shows in the counts but
  // not in the size.
  AppDataInfo info{.db_path = file.string(), .db_size_bytes = store_files_size(file)};
  store.with_db([&](Database& db) {
    info.workspace_count = static_cast<std::uint32_t>(count_rows(db, "workspaces"));
    info.project_count = static_cast<std::uint32_t>(count_rows(db, "projects"));
    info.connection_count = static_cast<std::uint32_t>(count_rows(db, "connections"));
    info.history_count = static_cast<std::uint32_t>(count_rows(db, "query_history"));
    info.favorites_count = static_cast<std::uint32_t>(count_rows(db, "query_favorites"));
    try {
      // Only an unreadable version falls back to 0; a count that fails ends the whole call with
      // its error.
      info.schema_version = static_cast<std::int32_t>(query_int64(db, "PRAGMA user_version"));
    } catch (const core::AppError&) {
      info.schema_version = 0;
    }
  });
  return info;
}

// Takes the Database itself so that it works both inside a with_db call and on the separate
// connection of read_store_file_counts.
bool guest_store_has_data(Database& db) {
  if (count_rows(db, "connections") > 0) return true;
  for (const std::string_view table : {"query_favorites", "query_folders", "dashboards", "query_history"}) {
    // These tables are tested for existence first because the file may not have been migrated;
    // connections, workspaces and projects are required, and a file lacking one of them fails with
    // an error.
    if (table_exists(db, table) && count_rows(db, table) > 0) return true;
  }
  if (has_own_rows(db, "workspaces", is_default_workspace_name)) return true;
  return has_own_rows(db, "projects", is_default_project_name);
}

StoreFileCounts read_store_file_counts(const std::filesystem::path& file) {
  // The connection lives only for this call and closes on return.
  Database db = Database::open(file);
  return StoreFileCounts{.workspaces = static_cast<std::uint32_t>(count_rows(db, "workspaces")),
                         .projects = static_cast<std::uint32_t>(count_rows(db, "projects")),
                         .connections = static_cast<std::uint32_t>(count_rows(db, "connections")),
                         .has_data = guest_store_has_data(db)};
}

// Accepts the Spanish name that migration 4 inserts and its English form, so " my WORKSPACE "
// counts as default.
bool is_default_workspace_name(std::string_view name) {
  const std::string_view trimmed = core::trim_unicode_white_space(name);
  return core::equals_ignoring_ascii_case(trimmed, "Mi workspace") || core::equals_ignoring_ascii_case(trimmed, "My workspace");
}

bool is_default_project_name(std::string_view name) {
  // check_columns creates the first project under this name; changing it in one place only would
  // make an untouched store look used.
  return core::equals_ignoring_ascii_case(core::trim_unicode_white_space(name), "General");
}

}  // namespace quorvel::store

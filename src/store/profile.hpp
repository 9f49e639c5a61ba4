#pragma once
// The profile row of a store (display name, e-mail, biography and the
// user's AppSettings), the store's size and counts, and the test whether a
// store holds anything of the user's own beyond its defaults.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/app_settings.hpp"
#include "core/record.hpp"
#include "store/local_store.hpp"

namespace quorvel::store {

struct UserProfile {
  std::string display_name{};
  std::string email{};
  std::string bio{};
  store::AppSettings settings{};
  std::string updated_at{};
  bool operator==(const UserProfile&) const = default;
};

constexpr auto record_description(const UserProfile*) {
  return core::describe_record<UserProfile>(
      "UserProfile", core::field("displayName", &UserProfile::display_name),
      core::field("email", &UserProfile::email), core::field("bio", &UserProfile::bio),
      core::field("settings", &UserProfile::settings), core::field("updatedAt", &UserProfile::updated_at));
}

struct UserProfileInput {
  std::optional<std::string> display_name{};
  std::optional<std::string> email{};
  std::optional<std::string> bio{};
  std::optional<store::AppSettings> settings{};
  bool operator==(const UserProfileInput&) const = default;
};

constexpr auto record_description(const UserProfileInput*) {
  return core::describe_record<UserProfileInput>(
      "UserProfileInput", core::field("displayName", &UserProfileInput::display_name),
      core::field("email", &UserProfileInput::email), core::field("bio", &UserProfileInput::bio),
      core::field("settings", &UserProfileInput::settings));
}

struct AppDataInfo {
  std::string db_path{};
  std::uint64_t db_size_bytes = 0;
  std::uint32_t workspace_count = 0;
  std::uint32_t project_count = 0;
  std::uint32_t connection_count = 0;
  std::uint32_t history_count = 0;
  std::uint32_t favorites_count = 0;
  std::int32_t schema_version = 0;
  bool operator==(const AppDataInfo&) const = default;
};

constexpr auto record_description(const AppDataInfo*) {
  using A = AppDataInfo;
  return core::describe_record<A>(
      "AppDataInfo", core::field("dbPath", &A::db_path), core::field("dbSizeBytes", &A::db_size_bytes),
      core::field("workspaceCount", &A::workspace_count), core::field("projectCount", &A::project_count),
      core::field("connectionCount", &A::connection_count), core::field("historyCount", &A::history_count),
      core::field("favoritesCount", &A::favorites_count), core::field("schemaVersion", &A::schema_version));
}

// The profile row; unreadable stored settings give the default settings
// whole. Throws AppError (Store), "Query returned no rows" without a row.
UserProfile store_get_user_profile(LocalStore& store);

// Applies the given fields (texts trimmed, a blank display name stored as
// "Usuario", settings replaced whole), stamps the time and rewrites the row.
UserProfile store_update_user_profile(LocalStore& store, const UserProfileInput& input);

// Path, size and counts of the store file and its schema version.
AppDataInfo store_app_data_info(LocalStore& store);

// True when the store on `db` holds connections, favorites, folders,
// dashboards, history, or workspaces and projects other than the one
// unpinned default of each. Throws AppError (Store).
bool guest_store_has_data(Database& db);

// What the store file `file` holds, read on a connection of its own without
// migrating the file: its workspaces, projects and connections, and
// guest_store_has_data. Throws AppError (Store) with the database's text.
struct StoreFileCounts {
  std::uint32_t workspaces = 0;
  std::uint32_t projects = 0;
  std::uint32_t connections = 0;
  bool has_data = false;
};
StoreFileCounts read_store_file_counts(const std::filesystem::path& file);

// The default names, compared trimmed and without ASCII letter case.
bool is_default_workspace_name(std::string_view name);
bool is_default_project_name(std::string_view name);

}  // namespace quorvel::store

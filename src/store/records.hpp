#pragma once
// Workspaces, projects and saved connections as the local store gives them
// to the rest of the program, with their JSON forms, and the reading
// operations on their tables. Writes are in writes.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection/connection_target.hpp"
#include "db/connection/ssh_config.hpp"
#include "pii/privacy_settings.hpp"
#include "store/app_settings.hpp"
#include "core/record.hpp"
#include "db/model/engine.hpp"
#include "store/local_store.hpp"

namespace quorvel::store {

// A workspace's six synchronisation switches. The member defaults are those
// of a key missing from a readable object; `no_sync_settings` gives the
// defaults of a workspace without readable settings.
struct WorkspaceSyncSettings {
  bool sync_projects = true;
  bool sync_query_library = true;
  bool sync_schema_versions = true;
  bool sync_business_rules = true;
  bool sync_dashboards = true;
  bool store_credentials_locally = true;
  bool operator==(const WorkspaceSyncSettings&) const = default;
};

constexpr auto record_description(const WorkspaceSyncSettings*) {
  using W = WorkspaceSyncSettings;
  return core::describe_record<W>(
      "WorkspaceSyncSettings", core::field("syncProjects", &W::sync_projects),
      core::field("syncQueryLibrary", &W::sync_query_library),
      core::field("syncSchemaVersions", &W::sync_schema_versions),
      core::field("syncBusinessRules", &W::sync_business_rules), core::field("syncDashboards", &W::sync_dashboards),
      core::field("storeCredentialsLocally", &W::store_credentials_locally));
}

constexpr WorkspaceSyncSettings no_sync_settings() { return WorkspaceSyncSettings{.store_credentials_locally = false}; }

// The stored text read as settings; unreadable text gives `no_sync_settings`.
WorkspaceSyncSettings parse_workspace_sync_settings(std::string_view text);
// The stored form: all six keys, compact.
std::string serialize_workspace_sync_settings(const WorkspaceSyncSettings& settings);

struct WorkspaceRecord {
  std::string id{};
  std::string name{};
  bool pinned = false;
  bool shared = false;
  WorkspaceSyncSettings sync_settings = no_sync_settings();
  bool operator==(const WorkspaceRecord&) const = default;
};

// The JSON form of a workspace (write_workspace_json).
constexpr auto record_description(const WorkspaceRecord*) {
  return core::describe_record<WorkspaceRecord>(
      "WorkspaceRecord", core::field("id", &WorkspaceRecord::id), core::field("name", &WorkspaceRecord::name),
      core::field("pinned", &WorkspaceRecord::pinned), core::field("shared", &WorkspaceRecord::shared),
      core::field("syncSettings", &WorkspaceRecord::sync_settings));
}

struct ProjectRecord {
  std::string id{};
  std::string workspace_id{};
  std::string name{};
  bool pinned = false;
  std::optional<std::string> schema_path{};
  bool operator==(const ProjectRecord&) const = default;
};

// The JSON form of a project (serialize_project_record).
constexpr auto record_description(const ProjectRecord*) {
  return core::describe_record<ProjectRecord>(
      "ProjectRecord", core::field("id", &ProjectRecord::id), core::field("workspaceId", &ProjectRecord::workspace_id),
      core::field("name", &ProjectRecord::name), core::field("pinned", &ProjectRecord::pinned),
      core::omit_if_none("schemaPath", &ProjectRecord::schema_path));
}

// Stored settings of a connection whose text does not read. The connection
// is listed as usual but never opened: without them it would reach the
// database unprotected (no tunnel, no masking). Not part of the JSON form.
struct UnreadableSettings {
  bool ssh = false;
  bool privacy = false;
  bool operator==(const UnreadableSettings&) const = default;
};

// A saved connection, without secrets.
struct ConnectionRecord {
  std::string id{};
  std::string project_id{};
  std::string name{};
  db::DbType db_type = db::DbType::kPostgresql;
  std::string host{};
  std::uint16_t port = 0;
  std::string username{};
  std::string database{};
  db::SslMode ssl_mode = db::SslMode::kDisable;
  bool pinned = false;
  std::uint32_t timeout_secs = 30;
  std::optional<std::string> schema_path{};
  std::optional<std::string> schema{};
  bool read_only = false;
  std::optional<db::SshConfig> ssh{};
  std::optional<pii::PrivacySettings> privacy{};
  UnreadableSettings unreadable{};
  bool operator==(const ConnectionRecord&) const = default;
};

// The JSON form of a connection (serialize_connection_record).
constexpr auto record_description(const ConnectionRecord*) {
  using C = ConnectionRecord;
  return core::describe_record<C>(
      "ConnectionRecord", core::field("id", &C::id), core::field("projectId", &C::project_id),
      core::field("name", &C::name), core::field("dbType", &C::db_type), core::field("host", &C::host),
      core::field("port", &C::port), core::field("username", &C::username), core::field("database", &C::database),
      core::field("sslMode", &C::ssl_mode), core::field("pinned", &C::pinned),
      core::field("timeoutSecs", &C::timeout_secs), core::omit_if_none("schemaPath", &C::schema_path),
      core::omit_if_none("schema", &C::schema), core::field("readOnly", &C::read_only),
      core::omit_if_none("ssh", &C::ssh), core::omit_if_none("privacy", &C::privacy));
}

// The part of a saved connection that its engine needs to open it. Throws
// AppError (Store) naming the setting when a stored setting cannot be read,
// so that such a connection is never opened.
db::ConnectionTarget connection_target(const ConnectionRecord& record);

// The engine of a stored `db_type` text: exact comparison, "mssql" is SQL
// Server, any unknown text PostgreSQL.
db::DbType db_type_from_stored(std::string_view text);
// "require" and "verify" as themselves, any other text disable.
db::SslMode ssl_mode_from_stored(std::string_view text);

// Fills `ssh`, `privacy` and `unreadable` of `record` from the stored JSON
// of the SSH and privacy columns: NULL is none; text that does not read is
// none and marked unreadable.
void read_stored_settings(ConnectionRecord& record, const std::optional<std::string>& ssh_text,
                          const std::optional<std::string>& privacy_text);

// Throws AppError (Store) "Query returned no rows" for an unknown id.
ConnectionRecord store_get_connection(LocalStore& store, std::string_view id);
// Pinned first, then by name in byte order.
std::vector<ConnectionRecord> store_list_connections(LocalStore& store);
std::vector<ProjectRecord> store_list_projects(LocalStore& store);
std::vector<WorkspaceRecord> store_list_workspaces(LocalStore& store);

}  // namespace quorvel::store

#pragma once
// Saving workspaces, projects and connections with their conflict rules, and
// deleting them with everything that hangs on them. These writes never touch
// the synchronisation tables: callers mark dirty and record pending deletes.

#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "db/connection/connection_input.hpp"
#include "store/records.hpp"

namespace quorvel::store {

struct WorkspaceInput {
  std::optional<std::string> id{};
  std::string name{};
  bool pinned = false;
  std::optional<bool> shared{};
  std::optional<WorkspaceSyncSettings> sync_settings{};
  std::optional<std::string> updated_at{};
  bool operator==(const WorkspaceInput&) const = default;
};

constexpr auto record_description(const WorkspaceInput*) {
  using W = WorkspaceInput;
  return core::describe_record<W>("WorkspaceInput", core::field("id", &W::id), core::required("name", &W::name),
                                  core::required("pinned", &W::pinned), core::field("shared", &W::shared),
                                  core::field("syncSettings", &W::sync_settings),
                                  core::field("updatedAt", &W::updated_at));
}

struct ProjectInput {
  std::optional<std::string> id{};
  std::string workspace_id{};
  std::string name{};
  bool pinned = false;
  std::optional<std::string> schema_path{};
  std::optional<std::string> updated_at{};
  bool operator==(const ProjectInput&) const = default;
};

constexpr auto record_description(const ProjectInput*) {
  using P = ProjectInput;
  return core::describe_record<P>("ProjectInput", core::field("id", &P::id),
                                  core::required("workspaceId", &P::workspace_id), core::required("name", &P::name),
                                  core::required("pinned", &P::pinned), core::field("schemaPath", &P::schema_path),
                                  core::field("updatedAt", &P::updated_at));
}

// The trimmed value when it is not blank, otherwise the current time.
std::string updated_at_or_now(const std::optional<std::string>& value);
// The value unchanged when present, otherwise the current time.
std::string timestamp_or_now(const std::optional<std::string>& value);

// True when `path` cannot be a folder on this system: blank, a NUL, a
// backslash, or a Windows drive or share path.
bool is_foreign_os_path(std::string_view path);
// The trimmed path, or none when absent, blank or foreign.
std::optional<std::string> usable_schema_path(const std::optional<std::string>& path);
std::optional<std::string> first_usable_schema_path(const std::optional<std::string>& first,
                                                    const std::optional<std::string>& second);

// None when the tunnel is off; secrets are never part of the result.
std::optional<db::SshConfig> normalize_ssh_config(const db::SshInput& input);
std::string serialize_ssh_config(const db::SshConfig& config);
std::string serialize_privacy_settings(const pii::PrivacySettings& settings);

// The settings of an unsaved test: the input's id or a new UUID, the host
// normalised, SSH settings normalised (no secrets), read-only only when true.
ConnectionRecord record_from_input(const db::ConnectionInput& input);

// A missing `shared` or `syncSettings` keeps the stored one.
WorkspaceRecord store_upsert_workspace(LocalStore& store, const WorkspaceInput& input);
// Replaces every column of an existing project.
ProjectRecord store_upsert_project(LocalStore& store, const ProjectInput& input);
// `read_only`, `ssh` and `privacy` keep their stored values when not given;
// the result reads them back from the row. Secrets are never stored.
ConnectionRecord store_upsert_connection(LocalStore& store, const db::ConnectionInput& input);

// Each cascade runs in one transaction: all of it or nothing. Unknown ids
// change nothing.
void store_delete_workspace_cascade(LocalStore& store, std::string_view id);
void store_delete_project_cascade(LocalStore& store, std::string_view id);
void store_delete_connection_cascade(LocalStore& store, std::string_view id);

}  // namespace quorvel::store

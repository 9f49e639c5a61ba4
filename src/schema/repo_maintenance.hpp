#pragma once
// Managing repository folders without touching a database: a connection's
// own folder, the status report, resetting, and naming a published version.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "schema/repo_locks.hpp"
#include "store/local_store.hpp"

namespace quorvel::schema {

struct SchemaRepoStatus {
  bool configured = false;
  std::string project_path{};
  bool db_folder_exists = false;
  bool snapshot_exists = false;
  bool agents_doc_exists = false;
  bool baseline_established = false;
  std::uint32_t snapshot_table_count = 0;
  std::uint32_t published_version = 0;
  bool versions_folder_exists = false;
  bool operator==(const SchemaRepoStatus&) const = default;
};

constexpr auto record_description(const SchemaRepoStatus*) {
  using S = SchemaRepoStatus;
  return core::describe_record<S>(
      "SchemaRepoStatus", core::field("configured", &S::configured), core::field("projectPath", &S::project_path),
      core::field("dbFolderExists", &S::db_folder_exists), core::field("snapshotExists", &S::snapshot_exists),
      core::field("agentsDocExists", &S::agents_doc_exists),
      core::field("baselineEstablished", &S::baseline_established),
      core::field("snapshotTableCount", &S::snapshot_table_count),
      core::field("publishedVersion", &S::published_version),
      core::field("versionsFolderExists", &S::versions_folder_exists));
}

// The connection's repository folder: its stored schema_path (trimmed) when
// usable and not shared with another connection, else the managed folder
// <profile>/schema-repos/<id>, recorded in the store. The store is locked for
// the read, the count and the update; the folder is prepared after. Throws
// core::AppError (store).
std::string ensure_connection_schema_repo(store::LocalStore& store, const std::string& connection_id);

// What the project's repository holds; prepares it on the way. Never fails:
// a refused path gives the empty status, an unreadable file zeros.
SchemaRepoStatus schema_repo_status(std::string_view project_path);

// Removes the repository's own files (the snapshot, the manifest, the
// version files and then an empty versions folder) and prepares it afresh.
// Anything else in db stays. Under the repository's lock in `locks`, as is
// the renaming below. Throws core::AppError (store).
void reset_schema_repo(SchemaRepoLocks& locks, std::string_view project_path);

// Sets or clears (blank) the name of a published version in its file and in
// the manifest. Version 0 cannot be named. Throws core::AppError (store).
void rename_published_version(SchemaRepoLocks& locks, std::string_view project_path, std::uint32_t version,
                              const std::optional<std::string>& name);

}  // namespace quorvel::schema

#pragma once
// The files of a project's schema repository: the layout under P/db, its
// preparation, the stored snapshot, the manifest and the numbered version
// files. Every reader and writer prepares the layout first, so a repository
// removed between two calls comes back empty. Failures are core::AppError
// (store) with the file system's text or the JSON reader's message.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "schema/repo_locks.hpp"
#include "schema/repo_records.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

inline constexpr std::string_view kForeignOsPathMessage =
    "SCHEMA_PATH_FOREIGN_OS: the schema folder belongs to another operating system";

struct SchemaRepoPaths {
  std::filesystem::path root{};      // P/db
  std::filesystem::path snapshot{};  // P/db/schema.snapshot.json
  std::filesystem::path versions{};  // P/db/versions
  std::filesystem::path manifest{};  // P/db/schema.versions.json
};

// The four paths under `project_path` exactly as passed. Touches nothing.
SchemaRepoPaths schema_repo_paths(std::string_view project_path);

// Whether `path` exists; false also when that cannot be told.
bool path_exists(const std::filesystem::path& path);

// Refuses a path of another operating system (the store's rule), then
// creates db, db/versions, the empty snapshot and the empty manifest where
// missing. Never deletes and never rewrites an existing file: a db folder
// shared with a framework's own migrations keeps them.
SchemaRepoPaths open_schema_repo_paths(std::string_view project_path);
void ensure_schema_repo(std::string_view project_path);

// "v" + the number padded to four digits + ".json".
std::string version_file_name(std::uint32_t version);
std::filesystem::path version_file_path(std::string_view project_path, std::uint32_t version);

// Serialises the read-modify-write steps of one repository (numbering, the
// manifest, the baseline) among the callers sharing `locks`, and with other
// processes through the repository's lock file (created with the folders
// where missing). Reentrant. The hold refers into `locks`, which must
// outlive it. Throws core::AppError (store) for a path of another operating
// system or a lock file that cannot be used.
[[nodiscard]] core::FolderLockHold lock_schema_repo(SchemaRepoLocks& locks, std::string_view project_path);

SchemaSnapshot read_schema_snapshot_file(const std::filesystem::path& path);
// Prepares the repository and replaces the stored snapshot; returns its path.
std::string write_schema_snapshot_file(std::string_view project_path, const SchemaSnapshot& snapshot);

// The empty manifest when the file is missing (nothing written then).
VersionsManifest read_versions_manifest(std::string_view project_path);
void write_versions_manifest(std::string_view project_path, const VersionsManifest& manifest);

// Replaces the file of the record's own version (the baseline and renames).
void write_version_file(std::string_view project_path, const PublishedVersionRecord& record);
// Creates the file of a new version and fails when that version's file
// already exists, so that two writers can never overwrite each other.
void create_version_file(std::string_view project_path, const PublishedVersionRecord& record);

PublishedVersionRecord read_version_file(const std::filesystem::path& path);
// The version file without its snapshot; none when the file is missing.
std::optional<PublishedVersionListRecord> read_version_list_record(const std::filesystem::path& path);

// The statements of `operations`: each SQL text cut into statements (quotes,
// comments, dollar bodies and BEGIN … END respected), each ending in one
// ";", every statement once in the order first met. A text that holds only
// comments (a refusal line) is kept whole, as written.
std::vector<std::string> collect_operation_statements(const std::vector<SchemaOperation>& operations);

}  // namespace quorvel::schema

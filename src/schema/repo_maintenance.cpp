/*
 * Picks, inspects, resets and relabels schema repositories, leaving layout and file formats to the
 * functions of repo_files.hpp. A connection's folder is settled in the local store first and
 * prepared on disk afterwards. The status report turns failures into default values, while the
 * other entry points let them reach the caller as core::AppError. Resetting and renaming change
 * several files that must agree, so both hold the repository lock from their first read or removal
 * to their last write.
 */
#include "schema/repo_maintenance.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "schema/published_versions.hpp"
#include "schema/repo_files.hpp"
#include "store/sqlite.hpp"
#include "store/writes.hpp"

namespace quorvel::schema {
namespace fs = std::filesystem;
namespace {

// Decides by file name alone, without reading the content. With the padded numbering, "v0012.json"
// is the repository's own, while "0001_init.sql" from a framework sharing the folder is not and
// survives a reset.
bool is_own_version_file(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.ends_with(".json") && (name.starts_with("v") || name.starts_with(".staged-"));
}

// A path that does not exist is no error for fs::remove, so a repository with some files already
// gone can still be reset. A real failure, such as a denied permission, is rethrown with the path
// in its text.
void remove_own_entry(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) throw core::AppError::store(fs::filesystem_error("remove", path, error).what());
}

// The folder chosen for the connection, and whether the store must record it.
std::string choose_connection_folder(store::Database& db, const std::string& connection_id,
                                     const std::string& managed) {
  store::Statement read(db, "SELECT schema_path FROM connections WHERE id = ?1");
  read.bind_all({connection_id});
  if (!read.step()) throw core::AppError::store("Query returned no rows");
  const std::optional<std::string> stored = read.column_optional_text(0);
  // The managed folder is the default; the stored path replaces it only after passing both tests,
  // the operating system's and the sharing count. With two connections on "/work/shop", the count
  // is 1 for either, so the one asked about moves to its managed folder.
  std::string chosen = managed;
  if (stored && !store::is_foreign_os_path(*stored)) {
    const std::string trimmed(core::trim_unicode_white_space(*stored));
    const std::int64_t sharing = store::query_int64(
        db, "SELECT COUNT(*) FROM connections WHERE schema_path = ?1 AND id != ?2", {trimmed, connection_id});
    if (sharing == 0) chosen = trimmed;
  }
  // Writes only when the choice differs from what is stored: a null path is always recorded, and a
  // path that was kept costs no update.
  if (!stored || std::string(core::trim_unicode_white_space(*stored)) != chosen) {
    store::sqlite_execute(db, "UPDATE connections SET schema_path = ?1 WHERE id = ?2", {chosen, connection_id});
  }
  return chosen;
}

}  // namespace

std::string ensure_connection_schema_repo(store::LocalStore& store, const std::string& connection_id) {
  const std::string managed = (store.dir() / "schema-repos" / connection_id).string();
  const std::string chosen =
      store.with_db([&](store::Database& db) { return choose_connection_folder(db, connection_id, managed); });
  ensure_schema_repo(chosen);
  return chosen;
}

SchemaRepoStatus schema_repo_status(std::string_view project_path) {
  const std::string trimmed(core::trim_unicode_white_space(project_path));
  if (trimmed.empty() || store::is_foreign_os_path(trimmed)) return SchemaRepoStatus{};
  // Computed before the attempt to prepare, so that the existence tests below have paths to look
  // at even when preparation throws.
  SchemaRepoPaths paths = schema_repo_paths(trimmed);
  try {
    paths = open_schema_repo_paths(trimmed);
  } catch (const core::AppError&) {
    // Reported through the existence tests below.
  }
  SchemaRepoStatus status{.project_path = trimmed,
                          .db_folder_exists = path_exists(paths.root),
                          .snapshot_exists = path_exists(paths.snapshot),
                          .agents_doc_exists = path_exists(fs::path(trimmed) / "AGENTS.md"),
                          .versions_folder_exists = path_exists(paths.versions)};
  status.configured = status.db_folder_exists && status.snapshot_exists;
  if (status.snapshot_exists) {
    try {
      const SchemaSnapshot stored = read_schema_snapshot_file(paths.snapshot);
      status.snapshot_table_count = static_cast<std::uint32_t>(stored.tables.size());
      // The capture stamps exported_at, so a blank value marks a snapshot that no capture has
      // filled. The table count cannot tell this, since a captured database may have no tables.
      status.baseline_established = !core::trim_unicode_white_space(stored.exported_at).empty();
    } catch (const core::AppError&) {
      // An unreadable snapshot is reported as empty.
    }
  }
  try {
    status.published_version = read_versions_manifest(trimmed).current_version;
  } catch (const core::AppError&) {
    // An unreadable manifest is reported as version 0.
  }
  return status;
}

void reset_schema_repo(SchemaRepoLocks& locks, std::string_view project_path) {
  if (store::is_foreign_os_path(project_path)) throw core::AppError::store(std::string(kForeignOsPathMessage));
  // Held until the function returns, so that preparing afresh at the end belongs to the same step
  // and no other holder of the lock sees the repository half removed.
  const auto lock = lock_schema_repo(locks, project_path);
  const SchemaRepoPaths paths = schema_repo_paths(project_path);
  remove_own_entry(paths.snapshot);
  remove_own_entry(paths.manifest);
  std::error_code error;
  if (fs::is_directory(paths.versions, error)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(paths.versions, error)) {
      // A directory is passed over even when its name looks like a version file's.
      if (!entry.is_directory(error) && is_own_version_file(entry.path())) remove_own_entry(entry.path());
    }
    if (error) throw core::AppError::store(fs::filesystem_error("read folder", paths.versions, error).what());
    // The folder stays while anything foreign remains in it. When it does go, the preparation
    // below creates it again.
    if (fs::is_empty(paths.versions, error)) remove_own_entry(paths.versions);
  }
  ensure_schema_repo(project_path);
}

void rename_published_version(SchemaRepoLocks& locks, std::string_view project_path, std::uint32_t version,
                              const std::optional<std::string>& name) {
  if (version == 0) throw core::AppError::store("No se puede renombrar el snapshot base");
  // Normalised once, so that the version file and the manifest receive the same value.
  const std::optional<std::string> new_name = normalize_version_name(name);
  // Taken before either file is read: the manifest is rewritten whole, so an entry added by
  // another writer between the read and the write would be lost.
  const auto lock = lock_schema_repo(locks, project_path);
  const fs::path file = version_file_path(project_path, version);
  const std::string not_found = fmt::format("Versión {} no encontrada", version);
  if (!path_exists(file)) throw core::AppError::store(not_found);
  PublishedVersionRecord record = read_version_file(file);
  record.name = new_name;
  // The file's own number may differ from its name in a hand-edited
  // repository; it is written back where it was found.
  record.version = version;
  write_version_file(project_path, record);
  VersionsManifest manifest = read_versions_manifest(project_path);
  for (VersionManifestEntry& entry : manifest.versions) {
    if (entry.version == version) {
      entry.name = new_name;
      write_versions_manifest(project_path, manifest);
      return;
    }
  }
  throw core::AppError::store(not_found);
}

}  // namespace quorvel::schema

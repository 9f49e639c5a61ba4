/*
 * Reads and writes the schema repository, the "db" folder of a project with its snapshot, manifest
 * and version files. Most functions reach their paths through open_schema_repo_paths, which
 * creates what is missing, so even a read may write to disk. Text is written either by replacing a
 * file atomically or by creating it exclusively, and JSON and system failures leave as store
 * errors. The functions that write do not lock; a caller with a read-then-write sequence must hold
 * lock_schema_repo around it.
 */
#include "schema/repo_files.hpp"

#include <fmt/format.h>

#include <set>
#include <system_error>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/pretty_json.hpp"
#include "core/unicode_text.hpp"
#include "db/sql/sql_split.hpp"
#include "schema/snapshot_json.hpp"
#include "schema/snapshot_text_codec.hpp"
#include "store/writes.hpp"

namespace quorvel::schema {
namespace fs = std::filesystem;
namespace {

// Runs a step and rethrows its JSON and system errors as store errors with the same text.
// Filesystem errors derive from std::system_error, so they are covered; other exceptions pass
// through unchanged.
template <typename Step>
auto store_errors(Step&& step) {
  try {
    return step();
  } catch (const core::JsonReadError& error) {
    throw core::AppError::store(error.what());
  } catch (const std::system_error& error) {
    throw core::AppError::store(error.what());
  }
}

std::string read_whole_file(const fs::path& path) {
  return store_errors([&] {
    std::optional<std::string> text = core::read_file_if_exists(path);
    // For these callers a missing file is an error, not an empty result. Thrown inside the step,
    // it is converted like any other system error.
    if (!text) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), path.string());
    return std::move(*text);
  });
}

template <typename R>
std::string pretty_text(const R& record) {
  return core::pretty_json(core::to_json_text(record));
}

void replace_file(const fs::path& path, const std::string& text) {
  store_errors([&] {
    fs::create_directories(path.parent_path());
    core::write_file_atomically(path, text);
  });
}

// Writes `text` to `path` complete under a private name and links it into
// place. Returns false, leaving `path` alone, when it already exists.
bool create_file_exclusively(const fs::path& path, const std::string& text) {
  // Staged in the target's own folder because a hard link cannot cross file systems. The random
  // name keeps writers working at the same time off each other's staged file.
  const fs::path staged = path.parent_path() / (".staged-" + core::new_uuid_v4() + ".json");
  replace_file(staged, text);
  std::error_code link_error;
  // Creating a link fails when the target exists, which makes the existence test and the creation
  // one step. A rename could silently replace the file.
  fs::create_hard_link(staged, path, link_error);
  std::error_code ignored;
  // Removes only the staged name; after a successful link the content lives on under `path`. A
  // failed removal is ignored because it does not change the outcome.
  fs::remove(staged, ignored);
  if (link_error == std::errc::file_exists) return false;
  if (link_error) throw core::AppError::store(fs::filesystem_error("create_hard_link", path, link_error).what());
  return true;
}

}  // namespace

// A check that fails with an error reads as "absent" instead of throwing.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Only computes paths and does not touch the disk: project "/p" gives "/p/db/versions" and
// "/p/db/schema.snapshot.json".
SchemaRepoPaths schema_repo_paths(std::string_view project_path) {
  const fs::path root = fs::path(std::string(project_path)) / "db";
  return SchemaRepoPaths{.root = root,
                         .snapshot = root / "schema.snapshot.json",
                         .versions = root / "versions",
                         .manifest = root / "schema.versions.json"};
}

SchemaRepoPaths open_schema_repo_paths(std::string_view project_path) {
  // Must come before the folders are created, or a path from another operating system would leave
  // a stray folder behind.
  if (store::is_foreign_os_path(project_path)) throw core::AppError::store(std::string(kForeignOsPathMessage));
  SchemaRepoPaths paths = schema_repo_paths(project_path);
  store_errors([&] {
    fs::create_directories(paths.root);
    fs::create_directories(paths.versions);
  });
  // Created only where missing, and never over a file another writer made
  // in the meantime.
  if (!path_exists(paths.snapshot)) create_file_exclusively(paths.snapshot, snapshot_pretty_json(SchemaSnapshot{}));
  // The result is ignored on purpose: false means another writer has just created the file, which
  // serves as well.
  if (!path_exists(paths.manifest)) create_file_exclusively(paths.manifest, pretty_text(VersionsManifest{}));
  return paths;
}

void ensure_schema_repo(std::string_view project_path) { open_schema_repo_paths(project_path); }

// Four digits are a minimum, not a limit: 7 gives v0007.json and 12345 gives v12345.json.
std::string version_file_name(std::uint32_t version) { return fmt::format("v{:04}.json", version); }

fs::path version_file_path(std::string_view project_path, std::uint32_t version) {
  return open_schema_repo_paths(project_path).versions / version_file_name(version);
}

core::FolderLockHold lock_schema_repo(SchemaRepoLocks& locks, std::string_view project_path) {
  if (store::is_foreign_os_path(project_path)) throw core::AppError::store(std::string(kForeignOsPathMessage));
  const fs::path given_root = schema_repo_paths(project_path).root;
  // The lock file lives in this folder, so the folder must exist before the lock is taken. The
  // snapshot and manifest are not created here, as the lock is not held yet.
  store_errors([&] { fs::create_directories(given_root); });
  std::error_code error;
  // The mutex is looked up by path text, so the path is made canonical first: "/p" and "/p/../p"
  // must share one mutex. If that fails, the path as given serves as the key.
  fs::path root = fs::weakly_canonical(fs::absolute(given_root, error), error);
  if (error) root = given_root;
  // The table keeps every lock it made, so the reference outlives the
  // shared pointer dropped here.
  return store_errors([&] { return core::FolderLockHold(*locks.mutex_for(root.string()), root / kRepoLockFileName); });
}

SchemaSnapshot read_schema_snapshot_file(const fs::path& path) {
  const std::string text = read_whole_file(path);
  return store_errors([&] { return parse_schema_snapshot(text); });
}

std::string write_schema_snapshot_file(std::string_view project_path, const SchemaSnapshot& snapshot) {
  const SchemaRepoPaths paths = open_schema_repo_paths(project_path);
  write_snapshot_to_path(paths.snapshot, snapshot);
  return paths.snapshot.string();
}

VersionsManifest read_versions_manifest(std::string_view project_path) {
  const SchemaRepoPaths paths = open_schema_repo_paths(project_path);
  const std::optional<std::string> text = store_errors([&] { return core::read_file_if_exists(paths.manifest); });
  // The manifest was created just above if missing, so this covers one that disappeared in
  // between; it reads as a default manifest.
  if (!text) return VersionsManifest{};
  return store_errors([&] { return core::read_json_text_at_position<VersionsManifest>(*text); });
}

void write_versions_manifest(std::string_view project_path, const VersionsManifest& manifest) {
  replace_file(open_schema_repo_paths(project_path).manifest, pretty_text(manifest));
}

void write_version_file(std::string_view project_path, const PublishedVersionRecord& record) {
  replace_file(version_file_path(project_path, record.version), pretty_text(record));
}

void create_version_file(std::string_view project_path, const PublishedVersionRecord& record) {
  // Readers never see half a file, and a version already taken is never
  // overwritten.
  if (!create_file_exclusively(version_file_path(project_path, record.version), pretty_text(record))) {
    throw core::AppError::store(fmt::format("La versión {} ya existe", record.version));
  }
}

PublishedVersionRecord read_version_file(const fs::path& path) {
  const std::string text = read_whole_file(path);
  return store_errors([&] { return core::read_json_text_at_position<PublishedVersionRecord>(text); });
}

// Only an absent file gives nullopt, which lets the version list fall back on the manifest. A file
// that exists but does not parse throws.
std::optional<PublishedVersionListRecord> read_version_list_record(const fs::path& path) {
  if (!path_exists(path)) return std::nullopt;
  const std::string text = read_whole_file(path);
  return store_errors([&] { return core::read_json_text_at_position<PublishedVersionListRecord>(text); });
}

// Flattens the operations' SQL into single statements, keeping the order of first appearance.
// `seen` spans all operations, so an index statement carried by two of them comes out once.
std::vector<std::string> collect_operation_statements(const std::vector<SchemaOperation>& operations) {
  std::vector<std::string> statements;
  std::set<std::string> seen;
  for (const SchemaOperation& operation : operations) {
    for (const std::string& text : operation.sql) {
      // A text of comments alone is a generator's refusal line ("-- SQLite
      // cannot ..."): the splitter would drop it, and with it the only sign
      // that a change is missing from the statements.
      if (db::strip_leading_comments(text).empty()) {
        // The comment line is kept without a ";" since there is nothing to run, and it is
        // deduplicated like a statement.
        std::string line(core::trim_unicode_white_space(text));
        if (!line.empty() && seen.insert(line).second) statements.push_back(std::move(line));
        continue;
      }
      for (std::string& statement : db::split_sql_statements(text)) {
        const std::string_view trimmed = core::trim_unicode_white_space(statement);
        if (trimmed.empty()) continue;
        // Trimming and adding the terminator before the comparison makes statements that differ
        // only in outer white space count as one.
        std::string terminated = std::string(trimmed) + ";";
        if (seen.insert(terminated).second) statements.push_back(std::move(terminated));
      }
    }
  }
  return statements;
}

}  // namespace quorvel::schema

/*
 * Keeps the history of published versions, which lives in three places: the stored snapshot, one
 * file per version and the manifest that lists them. Writers hold the repository's lock from their
 * first read to the manifest update and finish in record_published_version, which makes the new
 * number current. Listing takes no lock; it walks the manifest and fills in each entry from its
 * version file where there is one.
 */
#include "schema/published_versions.hpp"

#include <algorithm>
#include <set>

#include "core/time_stamp.hpp"
#include "core/unicode_text.hpp"
#include "schema/repo_files.hpp"

namespace quorvel::schema {
namespace {

constexpr std::size_t kMaxVersionNameBytes = 120;

// The presence of a snapshot file proves nothing, since open_schema_repo_paths creates a default
// one in a new repository. The export stamp is what tells a real baseline from that placeholder.
bool has_baseline(const SchemaSnapshot& stored) {
  return !core::trim_unicode_white_space(stored.exported_at).empty();
}

PublishResult baseline_result(bool written) {
  return PublishResult{.snapshot_updated = written, .dry_run = false, .was_baseline = true};
}

// Cuts at the first dot: "users.email" gives "users". Without a dot, find returns npos and substr
// keeps the whole path.
std::string table_part(const std::string& object_path) { return object_path.substr(0, object_path.find('.')); }

// Without a version file only the manifest's four values are known, so counts, statements and
// affected objects keep their defaults. With one, the file's values win and the manifest supplies
// the name only if the file has none.
PublishedVersionSummary summarize(const VersionManifestEntry& entry,
                                  const std::optional<PublishedVersionListRecord>& file) {
  if (!file) {
    return PublishedVersionSummary{.version = entry.version,
                                   .published_at = entry.published_at,
                                   .published_by = entry.published_by,
                                   .name = entry.name};
  }
  PublishedVersionSummary summary{.version = file->version,
                                  .published_at = file->published_at,
                                  .published_by = file->published_by,
                                  .name = file->name ? file->name : entry.name,
                                  .statements = file->statements.empty()
                                                    ? collect_operation_statements(file->operations)
                                                    : file->statements};
  // The set names a table once however many of its operations were published, and yields the names
  // sorted.
  std::set<std::string> affected;
  for (const SchemaOperation& operation : file->operations) {
    summary.operations.push_back(operation.label);
    if (operation.direction == "add") {
      ++summary.add_count;
    } else if (operation.direction == "remove") {
      ++summary.remove_count;
    } else {
      // Any direction other than "add" or "remove" counts as a modification, so the three counts
      // sum to the number of operations.
      ++summary.modify_count;
    }
    affected.insert(table_part(operation.object_path));
  }
  summary.affected_objects.assign(affected.begin(), affected.end());
  return summary;
}

}  // namespace

PublishResult establish_baseline(SchemaRepoLocks& locks, std::string_view project_path, const SchemaSnapshot& live,
                                 std::string_view published_by) {
  // Held over the check and the writes, so two callers cannot both find the baseline missing.
  // record_published_version takes the same lock again below, so this relies on a lock its holder
  // can take twice.
  const auto lock = lock_schema_repo(locks, project_path);
  const SchemaRepoPaths paths = open_schema_repo_paths(project_path);
  std::error_code missing;
  // Reading comes before any baseline write: a snapshot that cannot be parsed throws here and is
  // not replaced by the live one.
  if (std::filesystem::exists(paths.snapshot, missing) && has_baseline(read_schema_snapshot_file(paths.snapshot))) {
    return baseline_result(false);
  }
  write_schema_snapshot_file(project_path, live);
  const std::string published_at = core::now_rfc3339_utc();
  write_version_file(project_path, PublishedVersionRecord{.version = 0,
                                                          .published_at = published_at,
                                                          .published_by = std::string(published_by),
                                                          .snapshot = live});
  record_published_version(locks, project_path, 0, published_at, std::string(published_by), std::nullopt);
  return baseline_result(true);
}

void record_published_version(SchemaRepoLocks& locks, std::string_view project_path, std::uint32_t version,
                              const std::string& published_at, const std::string& published_by,
                              const std::optional<std::string>& name) {
  const auto lock = lock_schema_repo(locks, project_path);
  VersionsManifest manifest = read_versions_manifest(project_path);
  // Removing the old entry first keeps one entry per number: recording version 0 again leaves a
  // single entry, with the newer date and author.
  std::erase_if(manifest.versions, [&](const VersionManifestEntry& entry) { return entry.version == version; });
  manifest.versions.push_back(VersionManifestEntry{.version = version,
                                                   .published_at = published_at,
                                                   .published_by = published_by,
                                                   .filename = version_file_name(version),
                                                   .name = name});
  // The list reads this order backwards to show the newest version first, so the manifest must be
  // saved sorted.
  std::stable_sort(manifest.versions.begin(), manifest.versions.end(),
                   [](const VersionManifestEntry& a, const VersionManifestEntry& b) { return a.version < b.version; });
  manifest.current_version = version;
  write_versions_manifest(project_path, manifest);
}

std::uint32_t record_next_version(SchemaRepoLocks& locks, std::string_view project_path,
                                  PublishedVersionRecord draft) {
  const auto lock = lock_schema_repo(locks, project_path);
  // The draft's own number is ignored. It must be read under the lock: with current version 4 the
  // draft becomes 5, and a second writer waits and then reads 5.
  draft.version = read_versions_manifest(project_path).current_version + 1;
  // The file goes before the manifest. If v0005.json already exists this throws, and the manifest
  // still says 4.
  create_version_file(project_path, draft);
  record_published_version(locks, project_path, draft.version, draft.published_at, draft.published_by, draft.name);
  return draft.version;
}

std::vector<PublishedVersionSummary> list_published_versions(std::string_view project_path) {
  const SchemaRepoPaths paths = open_schema_repo_paths(project_path);
  const VersionsManifest manifest = read_versions_manifest(project_path);
  std::vector<PublishedVersionSummary> summaries;
  summaries.reserve(manifest.versions.size());
  for (auto entry = manifest.versions.rbegin(); entry != manifest.versions.rend(); ++entry) {
    // By number, never by the entry's file name: a hand-edited manifest
    // cannot make the list read outside the versions folder.
    summaries.push_back(
        summarize(*entry, read_version_list_record(paths.versions / version_file_name(entry->version))));
  }
  return summaries;
}

std::optional<std::string> normalize_version_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string trimmed(core::trim_unicode_white_space(*name));
  if (trimmed.empty()) return std::nullopt;
  // The limit is tested in bytes but the cut counts characters, so a name of 100 two-byte
  // characters (200 bytes) goes on to the cut and comes back whole.
  if (trimmed.size() <= kMaxVersionNameBytes) return trimmed;
  return std::string(core::first_characters(trimmed, kMaxVersionNameBytes));
}

}  // namespace quorvel::schema

/*
 * Holds the plain values that pass between the repository's files and the code that publishes,
 * lists and renames versions, each with a description that ties its members to camelCase keys. A
 * publication is kept twice: briefly as a manifest entry, and in full as a version file with
 * operations, statements and the resulting snapshot. The number links the two, and their common
 * fields have to be changed together, as renaming does. The list record and the summary are
 * lighter views of the same publication.
 */
#pragma once
// The records of a schema repository's files (the manifest, the version files
// and their operations) and the results that the baseline and version-list
// commands return. Layout and reading rules: repo_files.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

// One reviewable schema change.
struct SchemaOperation {
  std::string kind{};
  std::string object_path{};
  std::string label{};
  // Plain text rather than an enumeration, so the compiler does not catch a misspelt value.
  std::string direction{};  // "add", "remove" or "modify"
  // One element need not be one statement: {"DROP INDEX a; DROP INDEX b;"} has one element, and
  // collect_operation_statements cuts it into two.
  std::vector<std::string> sql{};  // each text may hold several statements
  std::uint32_t order = 0;
  // Compares every member, the position included: two operations with the same SQL but orders 1
  // and 2 are unequal.
  bool operator==(const SchemaOperation&) const = default;
};

// The pointer is unnamed and never read; its type alone selects the overload, so each record needs
// its own. A member added to the struct joins the defaulted comparison by itself, but has to be
// listed here by hand to be part of the description.
constexpr auto record_description(const SchemaOperation*) {
  using O = SchemaOperation;
  return core::describe_record<O>("SchemaOperation", core::required("kind", &O::kind),
                                  core::required("objectPath", &O::object_path), core::required("label", &O::label),
                                  core::required("direction", &O::direction), core::field("sql", &O::sql),
                                  core::required("order", &O::order));
}

// The manifest's short account of one publication. Its name repeats the one in the version file,
// and renaming searches these entries by number and stops at the first match.
struct VersionManifestEntry {
  std::uint32_t version = 0;
  std::string published_at{};
  std::string published_by{};
  std::string filename{};  // informative only: version files are found by number
  std::optional<std::string> name{};
  bool operator==(const VersionManifestEntry&) const = default;
};

// The name is the one key described with omit_if_none, so an unnamed version has no "name" key
// rather than an empty one.
constexpr auto record_description(const VersionManifestEntry*) {
  using E = VersionManifestEntry;
  return core::describe_record<E>("VersionManifestEntry", core::required("version", &E::version),
                                  core::required("publishedAt", &E::published_at),
                                  core::required("publishedBy", &E::published_by),
                                  core::required("filename", &E::filename), core::omit_if_none("name", &E::name));
}

struct VersionsManifest {
  std::uint32_t version = 1;
  // The number the status report gives as the published version. Zero means that nothing has been
  // published, and is also what the report shows for a manifest it cannot read. It is separate
  // from the `version` member above, which starts at 1.
  std::uint32_t current_version = 0;
  std::vector<VersionManifestEntry> versions{};
  bool operator==(const VersionsManifest&) const = default;
};

constexpr auto record_description(const VersionsManifest*) {
  using M = VersionsManifest;
  return core::describe_record<M>("VersionsManifest", core::required("version", &M::version),
                                  core::required("currentVersion", &M::current_version),
                                  core::required("versions", &M::versions));
}

// One version file.
struct PublishedVersionRecord {
  // Names the file that write_version_file replaces, so it must be right before the record is
  // written back. Renaming sets it again from the requested number for this reason.
  std::uint32_t version = 0;
  std::string published_at{};
  std::string published_by{};
  std::optional<std::string> name{};
  std::vector<SchemaOperation> operations{};
  std::vector<std::string> statements{};
  // The whole schema as of this version, usually the bulk of the file, which is why the version
  // list has a record without it.
  SchemaSnapshot snapshot{};
  bool operator==(const PublishedVersionRecord&) const = default;
};

constexpr auto record_description(const PublishedVersionRecord*) {
  using P = PublishedVersionRecord;
  return core::describe_record<P>(
      "PublishedVersionRecord", core::required("version", &P::version),
      core::required("publishedAt", &P::published_at), core::required("publishedBy", &P::published_by),
      core::omit_if_none("name", &P::name), core::required("operations", &P::operations),
      core::field("statements", &P::statements), core::required("snapshot", &P::snapshot));
}

// A version file as the version list reads it: the snapshot is skipped.
struct PublishedVersionListRecord {
  // The members repeat those of the full record up to the snapshot. A field added there that the
  // list should show must be added here too.
  std::uint32_t version = 0;
  std::string published_at{};
  std::string published_by{};
  std::optional<std::string> name{};
  std::vector<SchemaOperation> operations{};
  std::vector<std::string> statements{};
};

constexpr auto record_description(const PublishedVersionListRecord*) {
  using P = PublishedVersionListRecord;
  // The snapshot key is not described at all. Operations are also described less strictly than in
  // the full record, with field instead of required.
  return core::describe_record<P>("PublishedVersionListRecord", core::required("version", &P::version),
                                  core::required("publishedAt", &P::published_at),
                                  core::required("publishedBy", &P::published_by),
                                  core::omit_if_none("name", &P::name), core::field("operations", &P::operations),
                                  core::field("statements", &P::statements));
}

// What a publication reports back to its caller; it carries no snapshot, only a flag about it. The
// defaults describe a call that changed nothing.
struct PublishResult {
  std::uint32_t version = 0;
  std::vector<SchemaOperation> operations{};
  std::vector<std::string> statements{};
  bool snapshot_updated = false;
  bool dry_run = false;
  bool was_baseline = false;
  bool operator==(const PublishResult&) const = default;
};

constexpr auto record_description(const PublishResult*) {
  using R = PublishResult;
  return core::describe_record<R>("PublishResult", core::field("version", &R::version),
                                  core::field("operations", &R::operations), core::field("statements", &R::statements),
                                  core::field("snapshotUpdated", &R::snapshot_updated),
                                  core::field("dryRun", &R::dry_run), core::field("wasBaseline", &R::was_baseline));
}

// A version condensed for display. Unlike the other records, its operations are bare label
// strings, so the kind, path and SQL of each change cannot be recovered from it.
struct PublishedVersionSummary {
  std::uint32_t version = 0;
  std::string published_at{};
  std::string published_by{};
  std::optional<std::string> name{};
  std::vector<std::string> operations{};  // labels
  std::vector<std::string> statements{};
  // The three counters carry the names of the three direction values of SchemaOperation.
  std::uint32_t add_count = 0;
  std::uint32_t modify_count = 0;
  std::uint32_t remove_count = 0;
  std::vector<std::string> affected_objects{};
  bool operator==(const PublishedVersionSummary&) const = default;
};

constexpr auto record_description(const PublishedVersionSummary*) {
  using S = PublishedVersionSummary;
  return core::describe_record<S>(
      "PublishedVersionSummary", core::field("version", &S::version), core::field("publishedAt", &S::published_at),
      core::field("publishedBy", &S::published_by), core::omit_if_none("name", &S::name),
      core::field("operations", &S::operations), core::field("statements", &S::statements),
      core::field("addCount", &S::add_count), core::field("modifyCount", &S::modify_count),
      core::field("removeCount", &S::remove_count), core::field("affectedObjects", &S::affected_objects));
}

// The arguments of a rename as one record. The name may be absent, while the path and the number
// are required; rename_published_version refuses number 0.
struct RenamePublishedVersionRequest {
  std::string project_path{};
  std::uint32_t version = 0;
  std::optional<std::string> name{};
};

constexpr auto record_description(const RenamePublishedVersionRequest*) {
  using R = RenamePublishedVersionRequest;
  return core::describe_record<R>("RenamePublishedVersionRequest", core::required("projectPath", &R::project_path),
                                  core::required("version", &R::version), core::field("name", &R::name));
}

}  // namespace quorvel::schema

#pragma once
// Version 0 (the baseline), recording versions in the manifest, and the
// version list. File work only: the commands capture the live schema and
// pass it in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/repo_locks.hpp"
#include "schema/repo_records.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

// When the stored snapshot has a non-blank exportedAt, reports the existing
// baseline and writes nothing. Otherwise writes `live` as the stored
// snapshot, versions/v0000.json and the manifest entry of version 0. Throws
// core::AppError (store); an unreadable stored snapshot writes nothing.
// Under the repository's lock in `locks`, as are the two below.
PublishResult establish_baseline(SchemaRepoLocks& locks, std::string_view project_path, const SchemaSnapshot& live,
                                 std::string_view published_by);

// Puts (version, published_at, published_by, name) into the manifest in
// version order, replacing an entry of the same version, and makes it the
// current version.
void record_published_version(SchemaRepoLocks& locks, std::string_view project_path, std::uint32_t version,
                              const std::string& published_at, const std::string& published_by,
                              const std::optional<std::string>& name);

// Records `draft` as the next version (the manifest's current version + 1):
// creates its file exclusively and records it, both under the repository's
// lock, so that two writers at once get two numbers. Returns the number.
std::uint32_t record_next_version(SchemaRepoLocks& locks, std::string_view project_path,
                                  PublishedVersionRecord draft);

// The published versions, newest first, with their counts and affected
// objects. Version files are found by number; a missing one is summarised
// from its manifest entry, an unreadable one fails the whole list.
std::vector<PublishedVersionSummary> list_published_versions(std::string_view project_path);

// Absent stays absent; otherwise trimmed, blank is none, and a name longer
// than 120 bytes keeps its first 120 characters.
std::optional<std::string> normalize_version_name(const std::optional<std::string>& name);

}  // namespace quorvel::schema

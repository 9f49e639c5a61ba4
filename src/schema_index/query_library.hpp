#pragma once
// A connection's query library, "query-library.json" beside its index: the
// statements that answered a business concept before, newest first, at most
// 80, each with how often it has been reused. The file is read whole by
// every operation; the two writers hold the state's query-library lock from
// their load to their save, so no change of one is lost to the other, for
// any connection. All calls block on file work: run them on the blocking
// pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::schema_index {

inline constexpr std::size_t kQueryLibraryCap = 80;

struct QueryLibraryEntry {
  std::string concept_text{};
  std::string kind{};
  std::vector<std::string> tables{};
  std::string sql{};
  std::string saved_at{};
  std::uint32_t uses = 0;
  bool operator==(const QueryLibraryEntry&) const = default;
};

constexpr auto record_description(const QueryLibraryEntry*) {
  using E = QueryLibraryEntry;
  return core::describe_record<E>("QueryLibraryEntry", core::required("concept", &E::concept_text),
                                  core::required("kind", &E::kind), core::field("tables", &E::tables),
                                  core::required("sql", &E::sql), core::field("savedAt", &E::saved_at),
                                  core::field("uses", &E::uses));
}

struct QueryLibrary {
  std::uint32_t version = 0;  // a file without "version" reads as 0
  std::vector<QueryLibraryEntry> entries{};
  bool operator==(const QueryLibrary&) const = default;
};

constexpr auto record_description(const QueryLibrary*) {
  return core::describe_record<QueryLibrary>("QueryLibrary", core::field("version", &QueryLibrary::version),
                                             core::field("entries", &QueryLibrary::entries));
}

// (concept, kind), each without its blanks at both ends and in full Unicode
// lower case: what makes two entries the same.
std::pair<std::string, std::string> query_library_key(std::string_view concept_text, std::string_view kind);

// The library of `connection_id`: version 1 and no entries when the file is
// absent, or unparsable (it is then moved aside as
// "query-library.json.corrupt"). Creates nothing. Throws core::AppError
// (Store) for a refused id or a file that exists but cannot be read.
QueryLibrary load_query_library(const std::filesystem::path& profile_dir, std::string_view connection_id);

// Replaces the file whole, creating its folders. Throws core::AppError
// (Store); the old file stays on failure.
void save_query_library(const std::filesystem::path& profile_dir, std::string_view connection_id,
                        const QueryLibrary& library);

// Puts `entry` first, in place of the first entry of the same key (whose
// uses it takes over), and cuts the list to the 80 most used (newer savedAt
// first among equals). A blank statement or concept changes nothing and
// touches no file. Throws core::AppError (Store).
void remember_query_entry(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                          std::string_view connection_id, QueryLibraryEntry entry);

// Counts one use of the first entry of the key (saturating); writes nothing
// when no entry has it. Throws core::AppError (Store).
void record_query_entry_use(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                            std::string_view connection_id, std::string_view concept_text, std::string_view kind);

}  // namespace quorvel::schema_index

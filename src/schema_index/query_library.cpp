/*
 * Stores a connection's reusable statements as one JSON file that is loaded, changed in memory and
 * written back whole. Text that will not parse is moved aside and read as an empty library, while
 * a missing file simply reads as empty. Remembering and counting follow one path: lock, load, find
 * the entry by its folded key, change it, save. Loading and saving take no lock themselves, so
 * code that changes a library must hold it across both.
 */
#include "schema_index/query_library.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <system_error>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/json_text_codec.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"
#include "schema_index/index_paths.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kQueryLibraryFile = "query-library.json";

QueryLibrary empty_query_library() { return QueryLibrary{.version = 1, .entries = {}}; }

// The whole file, or none when the file system cannot say anything about the
// path (absent, or refused).
std::optional<std::string> read_library_text(const fs::path& path) {
  // The error-code form keeps a missing or refused path from throwing, so it reads as no library;
  // a failure during the read itself becomes a Store error.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::nullopt;
  try {
    return core::read_file_if_exists(path);
  } catch (const std::system_error& failure) {
    throw core::AppError::store(failure.code().message());
  }
}

std::optional<QueryLibrary> parse_query_library(std::string_view text) {
  // The text reader allows only the four JSON blanks around the value, so a
  // byte-order mark is refused like any other stray byte.
  if (!core::is_valid_utf8(text)) return std::nullopt;
  try {
    return core::read_json_text_at_position<QueryLibrary>(text);
  } catch (const core::JsonReadError&) {
    return std::nullopt;
  }
}

// Keeps the `cap` best ranked entries (more uses, then the greater savedAt,
// then the earlier place) in their list order.
void cap_entries(std::vector<QueryLibraryEntry>& entries, std::size_t cap) {
  if (entries.size() <= cap) return;
  // Positions are ranked rather than entries, so the survivors can return to list order: uses 5,
  // 0, 3 with a cap of 2 rank as 0, 2, 1, and positions 0 and 2 stay.
  std::vector<std::size_t> ranked(entries.size());
  std::iota(ranked.begin(), ranked.end(), std::size_t{0});
  std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
    if (entries[a].uses != entries[b].uses) return entries[a].uses > entries[b].uses;
    // Compared as text, so newer wins only if the stamps share a form whose byte order is time
    // order.
    return entries[a].saved_at > entries[b].saved_at;
  });
  ranked.resize(cap);
  std::sort(ranked.begin(), ranked.end());
  std::vector<QueryLibraryEntry> kept;
  kept.reserve(cap);
  for (const std::size_t position : ranked) kept.push_back(std::move(entries[position]));
  entries = std::move(kept);
}

std::vector<QueryLibraryEntry>::iterator find_by_key(std::vector<QueryLibraryEntry>& entries,
                                                     const std::pair<std::string, std::string>& key) {
  return std::find_if(entries.begin(), entries.end(), [&](const QueryLibraryEntry& entry) {
    return query_library_key(entry.concept_text, entry.kind) == key;
  });
}

}  // namespace

// Both parts are folded alike, so " Monthly Sales" and "monthly sales" share a key, while the same
// concept under another kind stays separate.
std::pair<std::string, std::string> query_library_key(std::string_view concept_text, std::string_view kind) {
  return {core::unicode_lower_full(core::trim_unicode_white_space(concept_text)),
          core::unicode_lower_full(core::trim_unicode_white_space(kind))};
}

QueryLibrary load_query_library(const fs::path& profile_dir, std::string_view connection_id) {
  const fs::path path = schema_rag_dir(profile_dir, connection_id) / kQueryLibraryFile;
  const std::optional<std::string> text = read_library_text(path);
  if (!text) return empty_query_library();
  if (std::optional<QueryLibrary> library = parse_query_library(*text)) return std::move(*library);
  core::set_aside_corrupt(path);
  return empty_query_library();
}

void save_query_library(const fs::path& profile_dir, std::string_view connection_id, const QueryLibrary& library) {
  const fs::path folder = schema_rag_dir(profile_dir, connection_id);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw core::AppError::store(error.message());
  try {
    core::write_file_atomically(folder / kQueryLibraryFile, core::to_json_text(library));
  } catch (const std::system_error& failure) {
    throw core::AppError::store(failure.code().message());
  }
}

void remember_query_entry(SchemaIndexState& state, const fs::path& profile_dir, std::string_view connection_id,
                          QueryLibraryEntry entry) {
  if (core::is_blank(entry.sql) || core::is_blank(entry.concept_text)) return;
  const std::lock_guard lock(state.folder_locks->query_library);
  QueryLibrary library = load_query_library(profile_dir, connection_id);
  const auto same = find_by_key(library.entries, query_library_key(entry.concept_text, entry.kind));
  if (same != library.entries.end()) {
    // The count must be read before the erase, which invalidates the iterator.
    entry.uses = same->uses;
    library.entries.erase(same);
  }
  library.entries.insert(library.entries.begin(), std::move(entry));
  // Runs after the insertion, so the new entry competes too: 80 others make 81, and the lowest
  // ranked goes.
  cap_entries(library.entries, kQueryLibraryCap);
  // A library read with another version is saved as 1 here; record_query_entry_use keeps the
  // version it read.
  library.version = 1;
  save_query_library(profile_dir, connection_id, library);
}

void record_query_entry_use(SchemaIndexState& state, const fs::path& profile_dir, std::string_view connection_id,
                            std::string_view concept_text, std::string_view kind) {
  const std::lock_guard lock(state.folder_locks->query_library);
  QueryLibrary library = load_query_library(profile_dir, connection_id);
  const auto used = find_by_key(library.entries, query_library_key(concept_text, kind));
  if (used == library.entries.end()) return;
  // At 4294967295 the count stays put; wrapping to 0 would send the entry to the bottom of the
  // ranking.
  if (used->uses != std::numeric_limits<std::uint32_t>::max()) ++used->uses;
  save_query_library(profile_dir, connection_id, library);
}

}  // namespace quorvel::schema_index

#pragma once
// The only road to a connection's "index.json": the state's cache of loaded
// indexes shared read-only, private copies for writers, saves through a
// temporary file and a rename, an unreadable file set aside by the next
// writer, and the eviction of cached retrieval results. All calls block on
// file work: run them on the blocking pool. Each takes the
// `SchemaIndexState` of the profile it works for (schema_index_state.hpp).
//
// Writers of one connection's index (build, update, business-rules save,
// invalidation, and later embedding, enrichment and profiles) hold
// `lock_index_writer` from their load (`load_schema_index_to_write`) to their
// save, so none loses another's change; readers take no lock and write
// nothing.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "schema_index/index_records.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::schema_index {

// Held by a writer of one connection's index from its load to its save.
struct IndexWriterLock {
  std::shared_ptr<std::mutex> mutex{};
  std::unique_lock<std::mutex> lock{};
};

// The index of `connection_id` under `profile_dir`, or null when there is no
// usable one (no file, or an unreadable one); a complete index followed by
// other text is read without the rest. A read changes no file: it could
// otherwise move aside or overwrite an index a writer has just saved.
// Throws core::AppError (Store) for a refused id or a file that cannot be
// read as UTF-8 text.
SharedIndex load_schema_index(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                              std::string_view connection_id);

// The same for a writer holding the connection's writer lock, which also
// mends what a read only reports: an unreadable file is moved aside as
// "index.json.corrupt", and a complete index followed by other text is
// saved again without the rest (a failed save throws core::AppError).
SharedIndex load_schema_index_to_write(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                       std::string_view connection_id, const IndexWriterLock& held);

// The index itself when `index` is its only holder, else a deep copy.
SchemaRagIndex take_or_clone_schema_index(SharedIndex index);

// Replaces the file of `index.connection_id` with `index` (compact JSON),
// creating the folders; written to a temporary file beside it, forced to
// disk and renamed, so the old file stays whole on any failure. Evicts the
// cached index on success. Throws core::AppError (Store).
void save_schema_index(SchemaIndexState& state, const std::filesystem::path& profile_dir, const SchemaRagIndex& index);

// save_schema_index, then the saved index (taken over) enters the cache
// under the new file's stamp, so that the writer's next load (the status it
// returns) does not read back what it has just written.
void save_schema_index_and_cache(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                 SchemaRagIndex index);

// The companion of the cached index of `connection_id` when that index is
// `index`, made by `make` on the first ask; none when the cache holds
// another index or none. `make` runs under the cache's lock: keep it cheap.
std::shared_ptr<void> index_companion(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                      std::string_view connection_id, const SharedIndex& index,
                                      const std::function<std::shared_ptr<void>()>& make);

void evict_index_cache_entry(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                             std::string_view connection_id);

// Removes every cached retrieval result whose key begins "{connection_id}|".
void evict_retrieval_cache_for_connection(SchemaIndexState& state, std::string_view connection_id);

// Exclusive access to the retrieval cache while the guard lives.
struct RetrievalCacheGuard {
  std::unique_lock<std::mutex> lock;
  RetrievalCacheMap& map;
};

RetrievalCacheGuard lock_retrieval_cache(SchemaIndexState& state);

// Blocks until no other writer of the same folder holds it (in this state
// or in one that shares its folder locks). Throws core::AppError (Store)
// for a refused id.
IndexWriterLock lock_index_writer(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                  std::string_view connection_id);

// The writer lock when no other writer holds it, else none; never blocks.
std::optional<IndexWriterLock> try_lock_index_writer(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                                     std::string_view connection_id);

// load_schema_index_to_write for a writer that will change the index and
// save it: the cache lets go of it first, so that unless a reader still
// holds it take_or_clone_schema_index moves it instead of copying every
// vector; the writer's save puts the new one back.
SharedIndex take_schema_index_to_write(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                       std::string_view connection_id, const IndexWriterLock& writer);

}  // namespace quorvel::schema_index

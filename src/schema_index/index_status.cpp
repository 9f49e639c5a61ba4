/*
 * Computes a status snapshot for one connection: it first brings the stored index up to date, then
 * counts over its tables. The writer lock is only tried; with it the import and the settling reach
 * the file, without it the index is just read and settled in memory. The flags for running work
 * come from the shared state and are filled in even when there is no index.
 */
#include "schema_index/index_status.hpp"

#include <optional>

#include "schema_index/index_jobs.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/legacy_catalog.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::schema_index {
namespace {

// The index after the status's own writes: the older catalog import and the
// settling of entries that can never be enriched.
// Without the writer lock (a writer is busy) the settling stays in memory:
// the status never waits for a build.
SharedIndex settled_index(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                          std::string_view connection_id, const IndexWriterLock* writer) {
  // Runs before the load so that the load sees its result.
  if (writer) import_legacy_catalog_if_needed(state, profile_dir, connection_id, *writer);
  SharedIndex shared = writer ? load_schema_index_to_write(state, profile_dir, connection_id, *writer)
                              : load_schema_index(state, profile_dir, connection_id);
  if (!shared) return nullptr;
  bool needs_settling = false;
  for (const auto& [key, entry] : shared->tables) {
    needs_settling = needs_settling || (!table_is_indexable(entry) && entry_needs_enrichment(entry));
  }
  if (!needs_settling) return shared;
  // The shared index is read-only and may sit in the cache, so the changes go into an index owned
  // by this call.
  SchemaRagIndex index = take_or_clone_schema_index(std::move(shared));
  for (auto& [key, entry] : index.tables) settle_unindexable_entry(entry);
  if (writer) save_schema_index(state, profile_dir, index);
  return std::make_shared<SchemaRagIndex>(std::move(index));
}

}  // namespace

SchemaIndexStatus compute_index_status(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                       std::string_view connection_id) {
  SharedIndex index;
  {
    const std::optional<IndexWriterLock> writer = try_lock_index_writer(state, profile_dir, connection_id);
    // The lock ends with this block, so writers are not held up while the tables are counted.
    index = settled_index(state, profile_dir, connection_id, writer ? &*writer : nullptr);
  }
  SchemaIndexStatus status;
  status.indexing = connection_is_indexing(state, connection_id);
  status.embedder_warmed = embedder_is_loaded(state);
  status.enriching = connection_is_enriching(state, connection_id);
  if (!index) return status;
  status.table_count = index->tables.size();
  status.ready = status.table_count > 0;
  for (const auto& [key, entry] : index->tables) {
    if (entry.embedding && !entry.embedding->values.empty()) ++status.embedded_count;
    // An unindexable table counts as enriched, so the two counts add up to table_count: of 10
    // tables with 3 pending, 7 are enriched.
    if (!table_is_indexable(entry) || !entry_needs_enrichment(entry)) {
      ++status.enriched_count;
    } else {
      ++status.pending_enrichment_count;
    }
    if (entry.profile) {
      ++status.profiled_count;
    } else if (table_object_kind(entry.table_type) == TableObjectKind::kTable) {
      // Other kinds of object without a profile land in neither count, so profiled plus pending
      // can be less than table_count.
      ++status.pending_profile_count;
    }
  }
  status.embedding_ready = status.ready && index->embedding_ready && status.embedded_count > 0;
  return status;
}

}  // namespace quorvel::schema_index

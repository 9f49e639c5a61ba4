/*
 * Fills gaps in a connection's schema index from its older catalog file. The import loads the
 * index under the caller's writer lock, leaves early when no waiting entry could gain, and only
 * then takes a private copy to merge into and save. A merged entry gets a new document and loses
 * its vectors, since those were made from the old text.
 */
#include "schema_index/legacy_catalog.hpp"

#include "core/atomic_file.hpp"
#include "core/json_text_codec.hpp"
#include "core/time_stamp.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_paths.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::schema_index {
namespace {

// Looks at the catalog side only, not at what the index entry already holds, so a true result can
// still lead to a merge that changes nothing.
bool gives_something(const LegacySemanticTable& table) {
  if (!core::is_blank(table.description) || !table.aliases.empty()) return true;
  for (const auto& [name, column] : table.columns) {
    if (!core::is_blank(column.description) || !column.aliases.empty()) return true;
  }
  return false;
}

}  // namespace

std::optional<LegacySemanticCatalog> load_legacy_semantic_catalog(const std::filesystem::path& profile_dir,
                                                                  std::string_view connection_id) {
  try {
    const auto text = core::read_file_if_exists(schema_rag_dir(profile_dir, connection_id) / "semantic-catalog.json");
    if (!text) return std::nullopt;
    return core::read_json_text_at_position<LegacySemanticCatalog>(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool merge_legacy_semantic_catalog(SchemaRagIndex& index, const LegacySemanticCatalog& catalog,
                                   const std::set<std::string>* only) {
  if (index.tables.empty() || catalog.tables.empty()) return false;
  bool changed = false;
  for (auto& [key, entry] : index.tables) {
    if (only != nullptr && !only->contains(key)) continue;
    const auto source = catalog.tables.find(key);
    if (source == catalog.tables.end()) continue;
    // The merge works on a copy, so an entry that gains nothing keeps its enrichment exactly as it
    // was, including having none.
    TableEnrichment merged = entry.enrichment.value_or(TableEnrichment{});
    bool filled = false;
    if (core::is_blank(merged.description) && !core::is_blank(source->second.description)) {
      merged.description = source->second.description;
      filled = true;
    }
    if (merged.aliases.empty() && !source->second.aliases.empty()) {
      merged.aliases = source->second.aliases;
      filled = true;
    }
    for (const auto& [column_name, column] : source->second.columns) {
      // `operator[]` adds a blank note for a column the enrichment lacks; if nothing at all is
      // filled for the table, that note is dropped with the copy.
      ColumnEnrichment& note = merged.columns[column_name];
      if (core::is_blank(note.description) && !core::is_blank(column.description)) {
        note.description = column.description;
        filled = true;
      }
      if (note.aliases.empty() && !column.aliases.empty()) {
        note.aliases = column.aliases;
        filled = true;
      }
    }
    if (!filled) continue;
    entry.enrichment = std::move(merged);
    // Must follow the assignment above, because the document is built from the entry and would
    // otherwise miss the merged text.
    entry.document = build_entry_document(entry, nullptr);
    entry.embedding.reset();
    clear_column_embeddings(entry.column_embeddings);
    changed = true;
  }
  if (changed) index.embedding_ready = false;
  return changed;
}

void import_legacy_catalog_if_needed(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                     std::string_view connection_id, const IndexWriterLock& writer) {
  SharedIndex shared = load_schema_index_to_write(state, profile_dir, connection_id, writer);
  if (!shared) return;
  bool any_waiting = false;
  // Checked before the catalog is read, so an index with no waiting entries costs no further file
  // access.
  for (const auto& [key, entry] : shared->tables) any_waiting = any_waiting || entry_needs_enrichment(entry);
  if (!any_waiting) return;
  const auto catalog = load_legacy_semantic_catalog(profile_dir, connection_id);
  if (!catalog) return;
  bool worth_it = false;
  for (const auto& [key, entry] : shared->tables) {
    if (!entry_needs_enrichment(entry)) continue;
    const auto found = catalog->tables.find(key);
    if (found != catalog->tables.end() && gives_something(found->second)) worth_it = true;
  }
  if (!worth_it) return;
  SchemaRagIndex index = take_or_clone_schema_index(std::move(shared));
  // A null filter covers every entry, not just the waiting ones: one waiting table can trigger the
  // import, and an already enriched table with no aliases then gains them too.
  if (!merge_legacy_semantic_catalog(index, *catalog, nullptr)) return;
  refresh_embedding_ready(index);
  index.indexed_at = core::now_rfc3339_utc();
  save_schema_index(state, profile_dir, index);
  // Runs only after the save has succeeded, since a failed save throws; cached retrieval results
  // were computed from the index just replaced.
  evict_retrieval_cache_for_connection(state, connection_id);
}

}  // namespace quorvel::schema_index

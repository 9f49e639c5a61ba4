/*
 * Builds table keys and inserts into the index maps, handing back the value that an insert
 * displaced.
 */
#include "schema_index/index_records.hpp"

namespace quorvel::schema_index {

std::string table_key(const std::string& schema, const std::string& name) { return schema + "." + name; }

std::optional<TableIndexEntry> index_tables_insert(IndexTables& tables, const std::string& key,
                                                   TableIndexEntry entry) {
  std::optional<TableIndexEntry> replaced;
  auto found = tables.find(key);
  if (found == tables.end()) {
    tables.emplace(key, std::move(entry));
  } else {
    // The old entry is moved out before the new one is moved in; the other order would lose it.
    replaced = std::move(found->second);
    found->second = std::move(entry);
  }
  return replaced;
}

void clear_column_embeddings(std::map<std::string, StoredVector>& column_embeddings) { column_embeddings.clear(); }

std::optional<ColumnEnrichment> column_enrichments_insert(ColumnEnrichments& columns, const std::string& column,
                                                          ColumnEnrichment note) {
  // Stays empty for a new column, so the caller can tell an addition from a replacement.
  std::optional<ColumnEnrichment> replaced;
  auto found = columns.find(column);
  if (found == columns.end()) {
    columns.emplace(column, std::move(note));
  } else {
    replaced = std::move(found->second);
    found->second = std::move(note);
  }
  return replaced;
}

}  // namespace quorvel::schema_index

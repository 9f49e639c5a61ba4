/*
 * Builds one entry per indexed table in two layers: the enrichment stored in the index goes in
 * first, then the older catalog may fill only what is still blank. The task function loads the
 * index, then the catalog, and passes both to semantic_model_of, which calls semantic_table_of for
 * each key. The flags that come back with each table are folded into the model's source, and
 * has_enrichment into its enriched count. A table known only to the catalog does not appear,
 * because the walk follows the index. The result holds copies, so it does not depend on the index
 * afterwards.
 */
#include "ai/retrieval/semantic_model.hpp"

#include <algorithm>
#include <map>

#include "core/unicode_text.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_store.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::LegacySemanticTable;
using schema_index::TableIndexEntry;

// Takes the catalog's description and aliases where the view has none;
// returns whether anything was taken.
template <typename Target, typename Source>
bool fill_blanks(Target& target, const Source& source) {
  bool filled = false;
  if (core::is_blank(target.description) && !core::is_blank(source.description)) {
    target.description = source.description;
    filled = true;
  }
  // Alias lists are taken whole and not merged: a target with a single alias keeps just that one.
  if (target.aliases.empty() && !source.aliases.empty()) {
    target.aliases = source.aliases;
    filled = true;
  }
  return filled;
}

// One finished table with the two flags that semantic_model_of needs to name the source of the
// whole model.
struct TableView {
  SemanticModelTable table{};
  bool index_used = false;
  bool catalog_used = false;
};

TableView semantic_table_of(const std::string& key, const TableIndexEntry& entry, const LegacySemanticTable* listed) {
  TableView view;
  SemanticModelTable& table = view.table;
  table.table = key;
  table.schema = entry.schema;
  table.name = entry.name;
  table.table_type = entry.table_type;
  table.document = entry.document;
  table.has_embedding = entry.embedding.has_value();
  // Keyed by name so that the catalog step below finds the columns the enrichment already added
  // instead of listing them twice.
  std::map<std::string, SemanticModelColumn, std::less<>> columns;
  if (entry.enrichment) {
    const auto& enrichment = *entry.enrichment;
    // When the entry still needs enrichment its table texts are left out, which leaves description
    // and aliases blank for the catalog to fill. Column notes, entity kind and concepts are copied
    // either way.
    if (!schema_index::entry_needs_enrichment(entry)) {
      table.description = enrichment.description;
      table.purpose = enrichment.purpose;
      table.aliases = enrichment.aliases;
      table.keywords = enrichment.keywords;
      table.has_enrichment = view.index_used = true;
    }
    for (const auto& [name, note] : enrichment.columns) {
      // A note with only a role, concepts or aggregations is not listed and does not mark the
      // table as enriched.
      if (core::is_blank(note.description) && note.aliases.empty()) continue;
      columns.emplace(name, SemanticModelColumn{.name = name,
                                                .description = note.description,
                                                .aliases = note.aliases,
                                                .role = note.role,
                                                .concepts = note.concepts,
                                                .aggregations = note.aggregations});
      table.has_enrichment = view.index_used = true;
    }
    // These two do not set has_enrichment, so a table with nothing else is not counted as
    // enriched.
    table.entity_kind = enrichment.entity_kind;
    table.concepts = enrichment.concepts;
  }
  if (listed) {
    // Set because the catalog lists the table, even if no blank is filled from it.
    view.catalog_used = true;
    if (fill_blanks(table, *listed)) table.has_enrichment = true;
    for (const auto& [name, catalog_column] : listed->columns) {
      // try_emplace leaves an enriched column as it is. A column new to the view is listed even
      // when the catalog has no text for it, but only a filled blank marks the table as enriched.
      auto [column, added] = columns.try_emplace(name);
      if (added) column->second.name = name;
      if (fill_blanks(column->second, catalog_column)) table.has_enrichment = true;
    }
  }
  table.columns.reserve(columns.size());
  // The map keeps byte order of names, the order the view lists them in.
  for (auto& [name, column] : columns) table.columns.push_back(std::move(column));
  return view;
}

}  // namespace

std::optional<SemanticModelView> semantic_model_of(const schema_index::SchemaRagIndex& index,
                                                   const std::optional<schema_index::LegacySemanticCatalog>& catalog) {
  if (index.tables.empty()) return std::nullopt;
  SemanticModelView model{.connection_id = index.connection_id,
                          .database = index.database,
                          .db_type = index.db_type,
                          .table_count = index.tables.size(),
                          .enriched_count = 0,
                          .source = {},
                          .tables = {}};
  model.tables.reserve(index.tables.size());
  bool index_used = false;
  bool catalog_used = false;
  for (const auto& [key, entry] : index.tables) {
    // Stays null without a catalog or when it lacks this key; otherwise it points into the
    // catalog, which outlives the loop.
    const LegacySemanticTable* listed = nullptr;
    if (catalog) {
      const auto found = catalog->tables.find(key);
      if (found != catalog->tables.end()) listed = &found->second;
    }
    TableView view = semantic_table_of(key, entry, listed);
    index_used = index_used || view.index_used;
    catalog_used = catalog_used || view.catalog_used;
    if (view.table.has_enrichment) ++model.enriched_count;
    model.tables.push_back(std::move(view.table));
  }
  // The tables map already walks keys in byte order; kept explicit since the
  // order is part of the answer.
  std::stable_sort(model.tables.begin(), model.tables.end(),
                   [](const SemanticModelTable& a, const SemanticModelTable& b) { return a.table < b.table; });
  // One table is enough to set a flag: if one table has usable enrichment and another is merely
  // listed in the catalog, the answer is "index+catalog". With neither flag set it is "index".
  model.source = index_used && catalog_used ? "index+catalog" : catalog_used ? "catalog" : "index";
  return model;
}

std::optional<SemanticModelView> semantic_model_task(schema_index::SchemaIndexState& state,
                                                     const std::filesystem::path& profile_dir,
                                                     std::string_view connection_id) {
  const schema_index::SharedIndex index = schema_index::load_schema_index(state, profile_dir, connection_id);
  if (!index || index->tables.empty()) return std::nullopt;
  return semantic_model_of(*index, schema_index::load_legacy_semantic_catalog(profile_dir, connection_id));
}

}  // namespace quorvel::ai::retrieval

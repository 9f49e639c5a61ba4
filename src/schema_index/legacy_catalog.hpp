#pragma once
// The older per-connection "semantic-catalog.json" of table and column
// descriptions and aliases. Nothing writes it any more; where it is present
// its descriptions fill blanks of the index's enrichment, never replacing
// what the index holds.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "schema_index/index_records.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::schema_index {

struct LegacySemanticColumn {
  std::string description{};
  std::vector<std::string> aliases{};
};

constexpr auto record_description(const LegacySemanticColumn*) {
  using C = LegacySemanticColumn;
  return core::describe_record<C>("LegacySemanticColumn", core::field("description", &C::description),
                                  core::field("aliases", &C::aliases));
}

struct LegacySemanticTable {
  std::string description{};
  std::vector<std::string> aliases{};
  std::map<std::string, LegacySemanticColumn> columns{};
};

constexpr auto record_description(const LegacySemanticTable*) {
  using T = LegacySemanticTable;
  return core::describe_record<T>("LegacySemanticTable", core::field("description", &T::description),
                                  core::field("aliases", &T::aliases), core::field("columns", &T::columns));
}

struct LegacySemanticCatalog {
  std::map<std::string, LegacySemanticTable> tables{};
};

constexpr auto record_description(const LegacySemanticCatalog*) {
  return core::describe_record<LegacySemanticCatalog>("LegacySemanticCatalog",
                                                      core::field("tables", &LegacySemanticCatalog::tables));
}

// The catalog when the file is present and readable; otherwise none, quietly.
std::optional<LegacySemanticCatalog> load_legacy_semantic_catalog(const std::filesystem::path& profile_dir,
                                                                  std::string_view connection_id);

// Fills blank descriptions and empty alias lists of the selected entries
// (all, or those in `only`) from the catalog; a changed entry gets its
// document rebuilt and loses its vectors. Returns whether anything changed.
bool merge_legacy_semantic_catalog(SchemaRagIndex& index, const LegacySemanticCatalog& catalog,
                                   const std::set<std::string>* only);

// On a status computation and an enrichment selection: merges the catalog
// when an entry still waiting for enrichment would get something from it,
// and saves. The caller holds the connection's writer lock `writer`. Throws
// core::AppError (Store) from the load or save.
void import_legacy_catalog_if_needed(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                     std::string_view connection_id, const IndexWriterLock& writer);

}  // namespace quorvel::schema_index

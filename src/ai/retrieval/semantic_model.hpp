#pragma once
// The business view of every table of a connection's index: what the
// enrichment says of it, with the blanks filled for display from the older
// semantic catalog. Reads both files and writes neither.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/retrieval/described_column.hpp"
#include "core/record.hpp"
#include "schema_index/legacy_catalog.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::ai::retrieval {

using SemanticModelColumn = DescribedColumn;

struct SemanticModelTable {
  std::string table{};
  std::string schema{};
  std::string name{};
  std::string table_type{};
  std::string description{};
  std::string purpose{};
  std::vector<std::string> aliases{};
  std::vector<std::string> keywords{};
  std::string entity_kind{};
  std::vector<std::string> concepts{};
  std::string document{};
  bool has_embedding = false;
  bool has_enrichment = false;
  std::vector<SemanticModelColumn> columns{};
  bool operator==(const SemanticModelTable&) const = default;
};

constexpr auto record_description(const SemanticModelTable*) {
  using T = SemanticModelTable;
  return core::describe_record<T>(
      "SemanticModelTable", core::field("table", &T::table), core::field("schema", &T::schema),
      core::field("name", &T::name), core::field("tableType", &T::table_type),
      core::field("description", &T::description), core::field("purpose", &T::purpose),
      core::field("aliases", &T::aliases), core::field("keywords", &T::keywords),
      core::omit_if_empty("entityKind", &T::entity_kind), core::omit_if_empty("concepts", &T::concepts),
      core::field("document", &T::document), core::field("hasEmbedding", &T::has_embedding),
      core::field("hasEnrichment", &T::has_enrichment), core::field("columns", &T::columns));
}

struct SemanticModelView {
  std::string connection_id{};
  std::string database{};
  std::string db_type{};
  std::uint64_t table_count = 0;
  std::uint64_t enriched_count = 0;
  std::string source{};  // "index", "catalog" or "index+catalog"
  std::vector<SemanticModelTable> tables{};
  bool operator==(const SemanticModelView&) const = default;
};

constexpr auto record_description(const SemanticModelView*) {
  using V = SemanticModelView;
  return core::describe_record<V>("SemanticModelView", core::field("connectionId", &V::connection_id),
                                  core::field("database", &V::database), core::field("dbType", &V::db_type),
                                  core::field("tableCount", &V::table_count),
                                  core::field("enrichedCount", &V::enriched_count), core::field("source", &V::source),
                                  core::field("tables", &V::tables));
}

// The view of `index` merged with `catalog` (none: the index alone); none
// when the index has no tables.
std::optional<SemanticModelView> semantic_model_of(const schema_index::SchemaRagIndex& index,
                                                   const std::optional<schema_index::LegacySemanticCatalog>& catalog);

// The view of the connection's index and older catalog; none without an
// index or tables (the catalog is not read then). Throws core::AppError
// (Store) from the index load.
std::optional<SemanticModelView> semantic_model_task(schema_index::SchemaIndexState& state,
                                                     const std::filesystem::path& profile_dir,
                                                     std::string_view connection_id);

}  // namespace quorvel::ai::retrieval

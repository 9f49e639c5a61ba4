#pragma once
// The schema index of one connection as it lives in memory and in
// "index.json": a document and knowledge per table, keyed by
// "{schema}.{name}", and the relation graph. Declarations and their JSON
// shape only; the store (index_store.hpp) is the one reader and writer of the
// file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/model/catalog.hpp"
#include "schema_index/knowledge_records.hpp"

namespace quorvel::schema_index {

// The format the build writes.
inline constexpr std::uint32_t kIndexVersion = 7;

// A vector of 32-bit floats, stored as "f16:" text (embedding_text.hpp) and
// also read from an array of numbers.
struct StoredVector {
  std::vector<float> values{};
  bool operator==(const StoredVector&) const = default;
};

struct FkRelation {
  std::string table{};  // the table key at the other end
  std::string from{};   // referencing column(s), joined with ","
  std::string to{};     // referenced column(s), joined with ","
  bool operator==(const FkRelation&) const = default;
};

constexpr auto record_description(const FkRelation*) {
  using F = FkRelation;
  return core::describe_record<F>("FkRelation", core::required("table", &F::table), core::required("from", &F::from),
                                  core::required("to", &F::to));
}

struct GraphNode {
  std::string type = "table";  // "table", "entity" or "bridge"
  std::vector<FkRelation> parents{};
  std::vector<FkRelation> children{};
  bool operator==(const GraphNode&) const = default;
};

constexpr auto record_description(const GraphNode*) {
  using G = GraphNode;
  return core::describe_record<G>("GraphNode", core::field("type", &G::type), core::field("parents", &G::parents),
                                  core::field("children", &G::children));
}

struct TableIndexEntry {
  std::string document{};
  std::optional<StoredVector> embedding{};
  std::vector<db::ColumnInfo> columns{};
  std::vector<db::ForeignKeyInfo> foreign_keys{};
  std::vector<db::IndexInfo> indexes{};
  std::string table_type{};
  std::string content_hash{};
  std::string schema{};
  std::string name{};
  std::optional<TableEnrichment> enrichment{};
  std::uint8_t enrichment_attempts = 0;
  std::map<std::string, StoredVector> column_embeddings{};
  std::optional<TableProfile> profile{};
  bool operator==(const TableIndexEntry&) const = default;
};

constexpr auto record_description(const TableIndexEntry*) {
  using T = TableIndexEntry;
  return core::describe_record<T>(
      "TableIndexEntry", core::required("document", &T::document), core::omit_if_none("embedding", &T::embedding),
      core::required("columns", &T::columns), core::field("foreignKeys", &T::foreign_keys),
      core::field("indexes", &T::indexes), core::required("tableType", &T::table_type),
      core::required("contentHash", &T::content_hash), core::required("schema", &T::schema),
      core::required("name", &T::name), core::omit_if_none("enrichment", &T::enrichment),
      core::omit_if_empty("enrichmentAttempts", &T::enrichment_attempts),
      core::omit_if_empty("columnEmbeddings", &T::column_embeddings), core::omit_if_none("profile", &T::profile));
}

// Table entries and graph nodes by table key; written in key order.
using IndexTables = std::map<std::string, TableIndexEntry>;
using RelationGraph = std::map<std::string, GraphNode>;

struct SchemaRagIndex {
  std::uint32_t version = kIndexVersion;
  std::string connection_id{};
  std::string db_type{};
  std::string database{};
  std::string indexed_at{};
  IndexTables tables{};
  RelationGraph graph{};
  bool embedding_ready = false;
  bool operator==(const SchemaRagIndex&) const = default;
};

constexpr auto record_description(const SchemaRagIndex*) {
  using S = SchemaRagIndex;
  return core::describe_record<S>(
      "SchemaRagIndex", core::required("version", &S::version), core::required("connectionId", &S::connection_id),
      core::required("dbType", &S::db_type), core::required("database", &S::database),
      core::required("indexedAt", &S::indexed_at), core::required("tables", &S::tables),
      core::required("graph", &S::graph), core::field("embeddingReady", &S::embedding_ready));
}

// "{schema}.{name}", unchanged.
std::string table_key(const std::string& schema, const std::string& name);

// Stores `entry` under `key`, returning the entry it replaced.
std::optional<TableIndexEntry> index_tables_insert(IndexTables& tables, const std::string& key,
                                                   TableIndexEntry entry);

// Empties an entry's column vectors so that they are computed again.
void clear_column_embeddings(std::map<std::string, StoredVector>& column_embeddings);

}  // namespace quorvel::schema_index

#pragma once
// Building a connection's index from the front end's full table list, and
// updating it from a short list of table changes. Both keep what the index
// knew about tables whose structure is unchanged, rebuild the relation
// graph, refresh documents with the business rules and save; the build
// answers at once without writing when nothing changed. Blocking: run on the
// blocking pool.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "schema_index/index_records.hpp"
#include "schema_index/index_status.hpp"
#include "schema_index/schema_index_state.hpp"
#include "schema_index/table_document.hpp"
#include "schema_index/table_metadata.hpp"

namespace quorvel::schema_index {

struct SchemaMetadataPayload {
  std::string connection_id{};
  std::string db_type{};
  std::string database{};
  std::vector<TableMetadata> tables{};
  bool operator==(const SchemaMetadataPayload&) const = default;
};

constexpr auto record_description(const SchemaMetadataPayload*) {
  using P = SchemaMetadataPayload;
  return core::describe_record<P>("SchemaMetadataPayload", core::required("connectionId", &P::connection_id),
                                  core::required("dbType", &P::db_type), core::required("database", &P::database),
                                  core::required("tables", &P::tables));
}

enum class TableChangeKind { kRefresh, kRemove, kAdd, kRename };

struct SchemaTableChange {
  TableChangeKind kind = TableChangeKind::kRefresh;
  std::string schema{};
  std::string name{};      // refresh, remove, add
  std::string old_name{};  // rename
  std::string new_name{};  // rename
  bool operator==(const SchemaTableChange&) const = default;
};

struct SchemaIndexUpdateRequest {
  std::string connection_id{};
  std::vector<SchemaTableChange> changes{};
  std::vector<TableMetadata> tables{};
  bool operator==(const SchemaIndexUpdateRequest&) const = default;
};

constexpr auto record_description(const SchemaIndexUpdateRequest*) {
  using R = SchemaIndexUpdateRequest;
  return core::describe_record<R>("SchemaIndexUpdateRequest", core::required("connectionId", &R::connection_id),
                                  core::required("changes", &R::changes), core::required("tables", &R::tables));
}

// Routines, and tables and views with at least one column.
bool is_indexable_metadata(const TableMetadata& table);

// An entry with the metadata's structure, its hash and a first document
// (with the definition), and no knowledge.
TableIndexEntry new_entry_from_metadata(const TableMetadata& table);

// When the structures match, `fresh` takes `older`'s document, vectors,
// enrichment, attempts and profile; returns whether it did.
bool carry_over_table_knowledge(TableIndexEntry& fresh, const TableIndexEntry& older);

// Rebuilds the documents of the selected entries (all when `only` is null)
// with their business rules; a changed document loses its vectors. Returns
// whether any changed.
bool redocument_tables(SchemaRagIndex& index, const RulesMap& rules, const std::set<std::string>* only);

SchemaIndexStatus build_schema_index(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                     const SchemaMetadataPayload& payload);

SchemaIndexStatus update_schema_index(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                      const SchemaIndexUpdateRequest& request);

}  // namespace quorvel::schema_index

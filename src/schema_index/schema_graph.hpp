#pragma once
// The whole relation graph of a connection's index as the front end shows
// it: every table with its relations and degree, the most connected first,
// unrelated tables last.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "schema_index/index_records.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::schema_index {

struct SchemaGraphNode {
  std::string table{};
  std::string type{};
  std::vector<FkRelation> parents{};
  std::vector<FkRelation> children{};
  std::uint64_t degree = 0;
  bool operator==(const SchemaGraphNode&) const = default;
};

constexpr auto record_description(const SchemaGraphNode*) {
  using N = SchemaGraphNode;
  return core::describe_record<N>("SchemaGraphNode", core::field("table", &N::table), core::field("type", &N::type),
                                  core::field("parents", &N::parents), core::field("children", &N::children),
                                  core::field("degree", &N::degree));
}

struct SchemaGraph {
  std::string connection_id{};
  std::string database{};
  std::string db_type{};
  std::uint64_t table_count = 0;
  std::uint64_t edge_count = 0;  // each relation once, from its child
  std::string indexed_at{};
  std::vector<SchemaGraphNode> nodes{};
  bool operator==(const SchemaGraph&) const = default;
};

constexpr auto record_description(const SchemaGraph*) {
  using G = SchemaGraph;
  return core::describe_record<G>("SchemaGraph", core::field("connectionId", &G::connection_id),
                                  core::field("database", &G::database), core::field("dbType", &G::db_type),
                                  core::field("tableCount", &G::table_count), core::field("edgeCount", &G::edge_count),
                                  core::field("indexedAt", &G::indexed_at), core::field("nodes", &G::nodes));
}

// The graph of `index` made current (ensure_relation_graph); none when it
// has neither nodes nor tables.
std::optional<SchemaGraph> schema_graph_of(SharedIndex index);

// schema_graph_of the connection's index; none without an index. Throws
// core::AppError (Store) from the load.
std::optional<SchemaGraph> schema_graph_task(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                             std::string_view connection_id);

}  // namespace quorvel::schema_index

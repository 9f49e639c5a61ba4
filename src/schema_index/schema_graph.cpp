/*
 * Flattens a schema index into a list of table nodes with totals. The relations are brought up to
 * date first, then the graph's nodes are copied and tables without a node are added with degree 0.
 * The best connected tables come first, with ties in key order, and the table count covers both
 * sources.
 */
#include "schema_index/schema_graph.hpp"

#include <algorithm>

#include "schema_index/index_store.hpp"
#include "schema_index/relation_graph.hpp"

namespace quorvel::schema_index {

std::optional<SchemaGraph> schema_graph_of(SharedIndex index) {
  index = ensure_relation_graph(std::move(index));
  // Tested after ensure_relation_graph, which hands a null index straight back.
  if (!index || (index->graph.empty() && index->tables.empty())) return std::nullopt;
  SchemaGraph graph{.connection_id = index->connection_id,
                    .database = index->database,
                    .db_type = index->db_type,
                    .table_count = 0,
                    .edge_count = 0,
                    .indexed_at = index->indexed_at,
                    .nodes = {}};
  graph.nodes.reserve(index->graph.size() + index->tables.size());
  for (const auto& [key, node] : index->graph) {
    graph.nodes.push_back(SchemaGraphNode{.table = key,
                                          .type = node.type,
                                          .parents = node.parents,
                                          .children = node.children,
                                          .degree = node.parents.size() + node.children.size()});
    // Only parents are summed, because infer_relations lists a relation under both its tables: one
    // link from orders to customers gives each a degree of 1 but counts as one edge.
    graph.edge_count += node.parents.size();
  }
  for (const auto& [key, entry] : index->tables) {
    if (graph_has_table(index->graph, key)) continue;
    graph.nodes.push_back(SchemaGraphNode{.table = key, .type = "table", .parents = {}, .children = {}, .degree = 0});
  }
  std::stable_sort(graph.nodes.begin(), graph.nodes.end(), [](const SchemaGraphNode& a, const SchemaGraphNode& b) {
    if (a.degree != b.degree) return a.degree > b.degree;
    return a.table < b.table;
  });
  graph.table_count = graph.nodes.size();
  return graph;
}

std::optional<SchemaGraph> schema_graph_task(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                             std::string_view connection_id) {
  return schema_graph_of(load_schema_index(state, profile_dir, connection_id));
}

}  // namespace quorvel::schema_index

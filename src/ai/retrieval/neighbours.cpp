/*
 * Gathers the tables that the seeds link to as parents or children in the relation graph, drops
 * seeds and excluded tables, ranks the rest by role against the seeds and returns at most limit
 * keys.
 */
#include "ai/retrieval/neighbours.hpp"

namespace quorvel::ai::retrieval {

std::vector<std::string> one_hop_neighbours(const schema_index::SchemaRagIndex& index, const TableKeySet& seeds,
                                            const TableKeySet& excluded, std::size_t limit) {
  if (limit == 0) return {};
  TableKeySet reach = seeds;
  for (const std::string& seed : seeds) {
    const auto node = index.graph.find(seed);
    if (node == index.graph.end()) continue;
    for (const auto* relations : {&node->second.parents, &node->second.children}) {
      for (const schema_index::FkRelation& relation : *relations) reach.insert(relation.table);
    }
  }
  std::vector<RoleRankKey> ranked;
  for (const std::string& table : reach) {
    if (!in_neither_set(excluded, seeds, table)) continue;
    RoleRankKey key = table_role_rank_key(seeds, table, index);
    // Taken before the push, so it is the key's index in gathering order and still tells that
    // order after sorting.
    key.position = ranked.size();
    ranked.push_back(std::move(key));
  }
  order_by_role_rank(ranked);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) out.push_back(std::move(ranked[i].table));
  return out;
}

}  // namespace quorvel::ai::retrieval

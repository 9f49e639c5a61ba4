// The planner's graph expansion: the seeds, the join paths between them and
// the close keyword candidates, their parents and a few children, keyword
// candidates next to a seed, neighbours for broad questions; then the trim
// to the cap, the focus filter and the order the context shows.

#include <algorithm>

#include "ai/retrieval/measures.hpp"
#include "ai/retrieval/neighbours.hpp"
#include "ai/retrieval/planner_stages.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/relation_graph.hpp"

namespace quorvel::ai::retrieval {
namespace {

constexpr std::size_t kCloseKeywordCandidates = 4;
constexpr std::size_t kParentsPerSeed = 8;
constexpr std::size_t kChildrenPerSeed = 2;
constexpr std::size_t kBroadNeighbours = 6;

// `selected` answers membership and `selection` keeps the order of choice; adding through here
// keeps the two in step and free of repeats.
void select_table(PlanWork& work, const std::string& key) {
  if (work.selected.insert(key).second) work.selection.push_back(key);
}

bool full(const PlanWork& work) { return work.selection.size() >= work.options.max_tables; }

bool has_node(const PlanWork& work, const std::string& key) {
  return schema_index::graph_has_table(work.index.graph, key);
}

// Compared after trimming and ASCII lower-casing, so " Schema " counts as broad; a missing intent
// does not.
bool is_broad(const std::optional<std::string>& intent) {
  if (!intent) return false;
  const std::string label = core::ascii_lower(core::trim_unicode_white_space(*intent));
  return label == "full" || label == "schema" || label == "explain" || label == "analyze";
}

// Seeds, the close keyword candidates, and the chains that join them.
void select_seeds_and_paths(PlanWork& work, const std::vector<std::string>& related) {
  for (const std::string& seed : work.seeds) select_table(work, seed);
  std::vector<std::string> joined_order = work.seeds;
  std::vector<SeedDistance> close;
  for (const std::string& x : related) {
    // A candidate outside the graph, or with no distance to a seed, cannot be joined by a path and
    // is left out here.
    if (work.selected.contains(x) || !has_node(work, x)) continue;
    if (auto distance = nearest_seed_distance(work.seeds, x, work.index)) close.push_back(std::move(*distance));
  }
  order_by_path_distance(close);
  for (std::size_t i = 0; i < close.size() && i < kCloseKeywordCandidates; ++i) joined_order.push_back(close[i].table);
  // Neither this nor the chains below check the cap, so the selection may outgrow it until
  // trim_selection runs.
  for (const std::string& key : joined_order) select_table(work, key);
  if (joined_order.size() < 2) return;
  // Grows one connected group from the first table. Each round tries every pair of a joined and a
  // waiting table and takes the shortest chain; on a tie the first one found stays.
  std::vector<std::string> joined{joined_order.front()};
  TableKeySet waiting(joined_order.begin() + 1, joined_order.end());
  while (!waiting.empty()) {
    std::optional<std::vector<std::string>> best;
    std::string best_table;
    for (const std::string& x : waiting) {
      for (const std::string& y : joined) {
        auto chain = schema_index::find_join_path(work.index, y, x);
        if (chain && (!best || chain->size() < best->size())) {
          best = std::move(chain);
          best_table = x;
        }
      }
    }
    // None of the waiting tables can be reached. They stay selected, but without tables linking
    // them.
    if (!best) return;
    waiting.erase(best_table);
    // Only the chain's end table joins the group; the tables between are selected but do not serve
    // as starting points for later chains.
    joined.push_back(best_table);
    for (const std::string& key : *best) select_table(work, key);
  }
}

void select_parents(PlanWork& work) {
  for (const std::string& seed : work.seeds) {
    if (full(work)) return;
    const auto node = work.index.graph.find(seed);
    if (node == work.index.graph.end()) continue;
    TableKeySet parents;
    // The set folds several foreign keys to one parent into a single entry, so they use up one
    // place of the limit.
    for (const auto& relation : node->second.parents) parents.insert(relation.table);
    std::size_t seen = 0;
    for (const std::string& parent : parents) {
      // The limit counts parents looked at, including those already selected or absent from the
      // graph: of ten parents, the last two are never considered.
      if (seen++ == kParentsPerSeed || full(work)) break;
      if (has_node(work, parent)) select_table(work, parent);
    }
  }
}

void select_children(PlanWork& work) {
  for (const std::string& seed : work.seeds) {
    if (full(work)) return;
    const auto node = work.index.graph.find(seed);
    if (node == work.index.graph.end()) continue;
    std::vector<RoleRankKey> ranked;
    for (std::string& child : related_fk_neighbours(seed, node->second.children, work.selected, work.index)) {
      RoleRankKey key = table_role_rank_key(work.seed_set, child, work.index);
      key.position = ranked.size();
      ranked.push_back(std::move(key));
    }
    order_by_role_rank(ranked);
    std::vector<std::string> children;
    // A child can appear more than once in the ranking; its first, best-ranked place is the one
    // kept.
    for (const RoleRankKey& key : ranked) {
      if (std::find(children.begin(), children.end(), key.table) == children.end()) children.push_back(key.table);
    }
    for (std::size_t i = 0; i < children.size() && i < kChildrenPerSeed; ++i) {
      if (full(work)) break;
      select_table(work, children[i]);
    }
  }
}

// Seeds go first, then the other tables in the order they were chosen. With a cap of 3 and seeds
// s1 and s2, the selection s1, a, s2, b becomes s1, s2, a. Seeds beyond the cap are cut too.
void trim_selection(PlanWork& work) {
  if (work.selection.size() <= work.options.max_tables) return;
  std::vector<std::string> trimmed;
  for (const std::string& seed : work.seeds) {
    if (work.selected.contains(seed)) trimmed.push_back(seed);
  }
  for (const std::string& key : work.selection) {
    if (trimmed.size() >= work.options.max_tables) break;
    if (!work.seed_set.contains(key)) trimmed.push_back(key);
  }
  if (trimmed.size() > work.options.max_tables) trimmed.resize(work.options.max_tables);
  work.selection = std::move(trimmed);
  // Rebuilt from the shortened list; otherwise the set would still hold the tables just cut.
  work.selected = TableKeySet(work.selection.begin(), work.selection.end());
}

// Drops tables outside the focus schemas, then lists the rest: seeds in candidate order, other
// candidates, seeds that are no candidates, and what remains. With seeds A and B, candidates C, B,
// A and D selected as a linking table, the order is B, A, C, D.
void order_tables(PlanWork& work) {
  TableKeySet q;
  for (const std::string& key : work.selection) {
    if (table_in_focus_schemas(work.index, key, work.request.focus_schemas)) q.insert(key);
  }
  std::vector<std::string>& order = work.order;
  auto add = [&](const std::string& key) {
    if (q.contains(key) && std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
  };
  for (const ScoredTable& candidate : work.candidates) {
    if (work.seed_set.contains(candidate.table)) add(candidate.table);
  }
  for (const ScoredTable& candidate : work.candidates) add(candidate.table);
  for (const std::string& seed : in_set_not_in_list(work.seeds, work.seed_set, order)) add(seed);
  for (const std::string& key : q) add(key);
}

}  // namespace

// Runs from the strongest reason for a table to the weakest, so that under the cap parents win
// over children, and both over keyword and broad neighbours. Without seeds nothing is expanded and
// only the ordering runs. Paths and parents may bring in tables outside the focus schemas;
// order_tables removes them at the end.
void run_expansion_stages(PlanWork& work) {
  work.broad = is_broad(work.request.query_intent);
  std::vector<std::string> related;
  for (const auto& [key, score] : work.keyword) {
    if (!work.seed_set.contains(key) && table_in_focus_schemas(work.index, key, work.request.focus_schemas)) {
      related.push_back(key);
    }
  }
  if (!work.seeds.empty()) {
    select_seeds_and_paths(work, related);
    select_parents(work);
    select_children(work);
    for (const std::string& key : graph_neighbours_of_seeds(related, work.selected, work.seed_set, work.index)) {
      if (full(work)) break;
      select_table(work, key);
    }
    if (work.broad && !full(work)) {
      // The check for a full selection must come first, since this unsigned subtraction would wrap
      // if the selection were past the cap. With a cap of 10 and 7 tables selected, room is 3 and
      // at most 3 neighbours are asked for.
      const std::size_t room = work.options.max_tables - work.selection.size();
      for (const std::string& key :
           one_hop_neighbours(work.index, work.seed_set, work.selected, std::min(kBroadNeighbours, room))) {
        if (full(work)) break;
        select_table(work, key);
      }
    }
    trim_selection(work);
  }
  order_tables(work);
}

}  // namespace quorvel::ai::retrieval

/*
 * Builds and queries the graph that links tables by foreign keys and by column names.
 * infer_relations creates the nodes, adds declared relations, then guesses links for the remaining
 * columns by looking their words up among the table names, and finally sorts and labels each node.
 * ensure_relation_graph runs it only when the stored graph looks stale. Relations are entered
 * through add_relation, which records both directions together; find_join_path depends on that to
 * walk from either end.
 */
#include "schema_index/relation_graph.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "core/json_text.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::schema_index {
namespace {

// A table that a column name may point at: name is what gets matched, key identifies the node, and
// column is where the inferred relation ends.
struct RelationTarget {
  std::string name{};  // lower-cased bare table name
  std::string key{};
  std::string column{};
};

// The first column flagged as primary key wins, even when a plain "id" column stands before it; a
// composite key is represented by its first column alone. A table with neither is no target,
// though its own columns can still link to others.
std::optional<RelationTarget> relation_target_of(const std::string& key, const TableIndexEntry& entry) {
  for (const auto& column : entry.columns) {
    if (column.is_primary_key) return RelationTarget{core::unicode_lower(entry.name), key, column.name};
  }
  for (const auto& column : entry.columns) {
    const std::string& n = column.name;
    if (n.size() == 2 && (n[0] == 'i' || n[0] == 'I') && (n[1] == 'd' || n[1] == 'D')) {
      return RelationTarget{core::unicode_lower(entry.name), key, column.name};
    }
  }
  return std::nullopt;
}

void add_relation(RelationGraph& graph, const std::string& child, const std::string& parent, const std::string& from,
                  const std::string& to) {
  GraphNode& child_node = graph[child];
  const FkRelation up{parent, from, to};
  // The parent list alone is checked for repeats, because a child record is added only together
  // with its parent record. In both records from is the child's column and to is the parent's,
  // whichever node holds them.
  if (std::find(child_node.parents.begin(), child_node.parents.end(), up) != child_node.parents.end()) return;
  child_node.parents.push_back(up);
  graph[parent].children.push_back(FkRelation{child, from, to});
}

// A composite key becomes one relation with its columns joined in order, such as
// "order_id,line_no", instead of one relation per column.
std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += names[i];
  }
  return out;
}

// The target names a column can link to, each lookup keyed as it must
// match: `exact` holds names compared with the targets' names as stored,
// `lowered` names compared with them lower-cased (the same-word-or-plural
// rule for the token after or before "id").
struct LinkNames {
  std::vector<std::string> exact{};
  std::vector<std::string> lowered{};
};

// Lists the names that same_name_or_plural would accept, so they can be looked up directly.
// "orders" gives "orders", "orderss" and "order"; "news" does not give "new", since the shortened
// form would fall under 4 bytes.
void add_same_word_or_plural(std::vector<std::string>& names, const std::string& token) {
  const std::string word = core::unicode_lower(token);
  if (word.size() < 4) return;
  names.push_back(word);
  names.push_back(word + "s");
  if (word.size() >= 5 && word.back() == 's') names.push_back(word.substr(0, word.size() - 1));
}

// Worked out once per column, so that finding its target is a few map
// lookups instead of a pass over every table.
LinkNames link_names_of(const std::string& column) {
  LinkNames names;
  const std::string lowered = core::unicode_lower(column);
  // "customer_id" gives "customer". A bare "_id" gives an empty name, which matches nothing
  // because short target names are removed.
  if (lowered.ends_with("_id")) names.exact.push_back(lowered.substr(0, lowered.size() - 3));
  if (lowered.starts_with("id_")) names.exact.push_back(lowered.substr(3));
  // Takes the name as written, since lower-casing would erase the capital that splits "customerId"
  // into "customer" and "id".
  const std::vector<std::string> tokens = name_tokens(column);
  if (tokens.size() < 2) return names;
  const auto first_id = std::find(tokens.begin(), tokens.end(), "id");
  if (first_id == tokens.end()) return names;
  // For "billing_customer_id" the exact name is "billing_customer", which may match no table; the
  // word beside "id" still reaches "customer" or "customers".
  if (tokens.back() == "id") add_same_word_or_plural(names.lowered, tokens[tokens.size() - 2]);
  if (first_id + 1 != tokens.end()) add_same_word_or_plural(names.lowered, *(first_id + 1));
  return names;
}

// Positions in the ordered target list, ascending, for each name.
using TargetsByName = std::unordered_map<std::string, std::vector<std::size_t>>;

// The first target in list order that `names` reach, other than the
// column's own table.
std::optional<std::size_t> first_linked_target(const LinkNames& names, const TargetsByName& exact,
                                               const TargetsByName& lowered, const std::vector<RelationTarget>& targets,
                                               const std::string& own_key) {
  std::optional<std::size_t> best;
  const auto consider = [&](const TargetsByName& by_name, const std::string& name) {
    const auto found = by_name.find(name);
    if (found == by_name.end()) return;
    // Positions ascend, so the first one outside the column's own table is the best for this name,
    // and the return ends this name only. A table of the same name in another schema can still be
    // chosen.
    for (const std::size_t position : found->second) {
      if (targets[position].key == own_key) continue;
      if (!best || position < *best) best = position;
      return;
    }
  };
  for (const std::string& name : names.exact) consider(exact, name);
  for (const std::string& name : names.lowered) consider(lowered, name);
  return best;
}

// Sorting puts equal relations side by side, which unique needs, and makes the order independent
// of how they were found.
void sort_relations(std::vector<FkRelation>& relations) {
  std::sort(relations.begin(), relations.end(), [](const FkRelation& a, const FkRelation& b) {
    return std::tie(a.table, a.from, a.to) < std::tie(b.table, b.from, b.to);
  });
  relations.erase(std::unique(relations.begin(), relations.end()), relations.end());
}

bool graph_has_edges(const RelationGraph& graph) {
  return std::any_of(graph.begin(), graph.end(),
                     [](const auto& node) { return !node.second.parents.empty() || !node.second.children.empty(); });
}

bool declares_foreign_keys(const IndexTables& tables) {
  return std::any_of(tables.begin(), tables.end(),
                     [](const auto& table) { return !table.second.foreign_keys.empty(); });
}

// A cheap test wider than the real matching: "width" passes as well. A hit only says that
// inference is worth trying, while a miss proves that no name could link, since each linking rule
// needs "id" in the name.
bool has_link_candidates(const IndexTables& tables) {
  for (const auto& [key, entry] : tables) {
    for (const auto& column : entry.columns) {
      if (!column.is_primary_key && core::unicode_lower(column.name).find("id") != std::string::npos) return true;
    }
  }
  return false;
}

bool graph_is_current(const SchemaRagIndex& index) {
  if (index.version != kIndexVersion) return false;
  if (declares_foreign_keys(index.tables)) return graph_has_edges(index.graph);
  // Without declared keys, a graph with no relations is accepted only if a rebuild could not add
  // one.
  return graph_has_edges(index.graph) || !has_link_candidates(index.tables);
}

}  // namespace

SharedIndex ensure_relation_graph(SharedIndex index) {
  if (!index || graph_is_current(*index)) return index;
  // The pointer is given up here so that a sole holder's index can be reused. Other holders keep
  // the graph they already had.
  SchemaRagIndex owned = take_or_clone_schema_index(std::move(index));
  owned.graph = infer_relations(owned.tables);
  return std::make_shared<SchemaRagIndex>(std::move(owned));
}

bool index_has_table(const IndexTables& tables, std::string_view key) {
  return !tables.empty() && tables.find(std::string(key)) != tables.end();
}

bool graph_has_table(const RelationGraph& graph, std::string_view key) {
  return !graph.empty() && graph.find(std::string(key)) != graph.end();
}

void write_fk_relation_list(std::string& out, std::string_view member, const std::vector<FkRelation>& relations) {
  core::append_json_string(out, member);
  out.append(":[");
  for (std::size_t i = 0; i < relations.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append("{\"table\":");
    core::append_json_string(out, relations[i].table);
    out.append(",\"from\":");
    core::append_json_string(out, relations[i].from);
    out.append(",\"to\":");
    core::append_json_string(out, relations[i].to);
    out.push_back('}');
  }
  out.push_back(']');
}

std::optional<std::vector<std::string>> find_join_path(const SchemaRagIndex& index, std::string_view start,
                                                       std::string_view goal) {
  if (start == goal) return std::vector<std::string>{std::string(start)};
  const RelationGraph& graph = index.graph;
  if (!graph_has_table(graph, start) || !graph_has_table(graph, goal)) return std::nullopt;
  // Each reached table with the table it was reached from ("" for the start).
  std::map<std::string_view, std::string_view> predecessor{{start, std::string_view()}};
  // The queue and the predecessor map hold views into the graph's keys and relations and the
  // caller's arguments, so nothing may change the graph during the search; the result owns its
  // strings.
  std::deque<std::string_view> queue{start};
  std::vector<std::string_view> neighbours;
  while (!queue.empty()) {
    const std::string_view current = queue.front();
    queue.pop_front();
    const auto node = graph.find(std::string(current));
    if (node == graph.end()) continue;
    neighbours.clear();
    for (const FkRelation& relation : node->second.parents) neighbours.push_back(relation.table);
    for (const FkRelation& relation : node->second.children) neighbours.push_back(relation.table);
    // Parents and children are merged, so a table found in both lists is tried once. The sort
    // decides which of several equally short paths is returned.
    std::sort(neighbours.begin(), neighbours.end());
    neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
    for (const std::string_view next : neighbours) {
      // The map doubles as the visited set: a table keeps the predecessor that reached it first,
      // which ends cycles and keeps paths shortest.
      if (!predecessor.emplace(next, current).second) continue;
      if (next == goal) {
        std::vector<std::string> path{std::string(goal)};
        // Walks back from the goal and reverses: goal C reached from B, itself reached from A,
        // collects C, B, A. The loop stops at the start, whose empty predecessor is therefore not
        // followed.
        for (std::string_view step = current; step != start; step = predecessor.at(step)) {
          path.emplace_back(step);
        }
        path.emplace_back(start);
        std::reverse(path.begin(), path.end());
        return path;
      }
      queue.push_back(next);
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::string_view, std::string_view>> split_qualified_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return std::pair{name.substr(0, dot), name.substr(dot + 1)};
}

std::vector<std::string> name_tokens(std::string_view name) {
  std::vector<std::string> tokens;
  std::string current;
  auto flush = [&] {
    // A moved-from string has unspecified content, hence the clear. Skipping empty pieces means
    // doubled underscores add no tokens.
    if (!current.empty()) tokens.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    // The lead byte gives the length of the UTF-8 character, so a multi-byte letter is never cut;
    // substr shortens a character truncated at the end.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view character = name.substr(i, length);
    i += length;
    if (character == "_") {
      flush();
      continue;
    }
    const bool ascii_upper = length == 1 && lead >= 'A' && lead <= 'Z';
    // A character at or above U+00C0 is upper case when lower-casing changes it.
    const bool other_upper = length > 1 && lead >= 0xC3 && core::unicode_lower(character) != character;
    if (ascii_upper || other_upper) flush();
    if (ascii_upper) {
      current.push_back(static_cast<char>(lead - 'A' + 'a'));
    } else {
      current.append(character);
    }
  }
  flush();
  // An empty name or one made only of underscores still yields one token, so the result is never
  // empty.
  if (tokens.empty()) tokens.push_back(core::unicode_lower(name));
  return tokens;
}

bool same_name_or_plural(std::string_view a, std::string_view b) {
  const std::string x = core::unicode_lower(a);
  const std::string y = core::unicode_lower(b);
  if (x.size() < 4 || y.size() < 4) return false;
  return x == y || x == y + "s" || y == x + "s";
}

RelationGraph infer_relations(const IndexTables& tables) {
  RelationGraph graph;
  // Every table gets a node first, so tables without relations stay in the graph.
  for (const auto& [key, entry] : tables) graph[key] = GraphNode{.type = "", .parents = {}, .children = {}};
  for (const auto& [key, entry] : tables) {
    for (const auto& foreign_key : entry.foreign_keys) {
      const std::string parent = foreign_key.referenced_schema + "." + foreign_key.referenced_table;
      // Parents outside the index are skipped, so each relation ends on a table that has a node.
      if (!tables.contains(parent)) continue;
      add_relation(graph, key, parent, join_names(foreign_key.columns), join_names(foreign_key.referenced_columns));
    }
  }
  std::vector<RelationTarget> targets;
  for (const auto& [key, entry] : tables) {
    if (auto target = relation_target_of(key, entry)) targets.push_back(std::move(*target));
  }
  // Position is priority: longer names come first, so "customer_id" prefers "customers" to
  // "customer" when both exist. Equal names keep the order of the tables.
  std::stable_sort(targets.begin(), targets.end(), [](const RelationTarget& a, const RelationTarget& b) {
    if (a.name.size() != b.name.size()) return a.name.size() > b.name.size();
    return a.name < b.name;
  });
  // Names of three bytes or fewer never link.
  std::erase_if(targets, [](const RelationTarget& target) { return target.name.size() <= 3; });
  TargetsByName exact;
  TargetsByName lowered;
  // Positions are recorded only once the list is sorted and trimmed, as later changes would make
  // them point at other targets.
  for (std::size_t position = 0; position < targets.size(); ++position) {
    exact[targets[position].name].push_back(position);
    lowered[core::unicode_lower(targets[position].name)].push_back(position);
  }
  for (const auto& [key, entry] : tables) {
    std::set<std::string, std::less<>> declared;
    for (const auto& foreign_key : entry.foreign_keys) declared.insert(foreign_key.columns.begin(), foreign_key.columns.end());
    for (const auto& column : entry.columns) {
      // A column of a declared key is not guessed at, even when its declared parent is not in the
      // index.
      if (column.is_primary_key || targets.empty() || declared.contains(column.name)) continue;
      const auto target = first_linked_target(link_names_of(column.name), exact, lowered, targets, key);
      if (target) add_relation(graph, key, targets[*target].key, column.name, targets[*target].column);
    }
  }
  for (auto& [key, node] : graph) {
    sort_relations(node.parents);
    sort_relations(node.children);
    // Counts relations, not distinct tables: "billing_address_id" and "shipping_address_id" both
    // linking to "address" make a bridge if nothing refers to the table. Isolated tables and those
    // with one parent and no children end as "table".
    if (node.parents.size() >= 2 && node.children.empty()) {
      node.type = "bridge";
    } else if (node.parents.empty() && !node.children.empty()) {
      node.type = "entity";
    } else {
      node.type = "table";
    }
  }
  return graph;
}

}  // namespace quorvel::schema_index

#pragma once
// The relation graph of an index: for every table, the tables it refers to
// (declared foreign keys and links inferred from column names such as
// "customer_id") and the tables that refer to it; making a loaded index's
// graph current, looking tables up, the shortest join path between two
// tables, and the JSON form of a relation list. Pure functions: nothing here
// reads or writes a file.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema_index/index_records.hpp"
#include "schema_index/index_store.hpp"

namespace quorvel::schema_index {

// A new graph with one node per table key.
RelationGraph infer_relations(const IndexTables& tables);

// `index` itself when its graph can be trusted: version 7 and, when some
// table declares foreign keys, a graph with at least one relation; without
// declared keys, a graph with a relation or no column (other than primary
// keys) whose lower-cased name holds "id". Otherwise an index that differs
// only by a graph built afresh with infer_relations (moved out of `index`
// when nobody else holds it, else copied); it is neither saved nor cached,
// and keeps its version, so an index of another version is rebuilt on every
// call. Never throws but for memory.
SharedIndex ensure_relation_graph(SharedIndex index);

// Whether `tables` holds `key` exactly.
bool index_has_table(const IndexTables& tables, std::string_view key);
// Whether `graph` has a node for `key` exactly.
bool graph_has_table(const RelationGraph& graph, std::string_view key);

// Appends `"member":[{"table":..,"from":..,"to":..},...]` to a JSON object
// being written compactly; the caller writes the separating commas.
void write_fk_relation_list(std::string& out, std::string_view member, const std::vector<FkRelation>& relations);

// The shortest chain of table keys from `start` to `goal`, both included,
// following relations in both directions: breadth first, each table's
// neighbours (parents and children) in ascending byte order, so among chains
// of one length the first found wins. `start` == `goal` gives that one key
// without looking at the graph; none when either key has no node or the goal
// cannot be reached.
std::optional<std::vector<std::string>> find_join_path(const SchemaRagIndex& index, std::string_view start,
                                                       std::string_view goal);

// (qualifier, rest) split at the first "." ("db.sales.orders" gives "db" and
// "sales.orders"); none when there is no ".", or the first "." is the first
// or the last character. Views into `name`.
std::optional<std::pair<std::string_view, std::string_view>> split_qualified_name(std::string_view name);

// Word tokens of a name: split at "_" and before upper-case letters,
// A-Z lower-cased.
std::vector<std::string> name_tokens(std::string_view name);

// Same word, or one is the other plus "s"; false under 4 bytes.
bool same_name_or_plural(std::string_view a, std::string_view b);

}  // namespace quorvel::schema_index

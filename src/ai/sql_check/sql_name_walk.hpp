#pragma once
// The walk of SQL validation: collects from the parsed statements the
// tables, aliases, CTE names, select aliases, column references and joins
// they use. Statements other than queries, INSERT, UPDATE and DELETE, and
// the clauses and expression kinds the walk does not follow, give nothing.

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ai/sql_check/join_checks.hpp"
#include "sql_parse/sql_tree.hpp"

namespace quorvel::ai {

// A column reference as written, identifier quotes removed.
struct ColumnRef {
  std::optional<std::string> qualifier{};
  std::string column{};
  bool operator==(const ColumnRef&) const = default;
};

// Names kept in the order first met, each once (exact comparison), so that
// findings come out in the same order in every run.
struct OrderedNames {
  std::vector<std::string> names{};
  std::unordered_set<std::string> members{};
  void insert(const std::string& name);
  bool contains(const std::string& name) const { return members.contains(name); }
};

// Name to what it stands for; a present key keeps its place and takes the
// new value. Kept in first-insertion order for the same reason.
struct OrderedNameMap {
  std::vector<std::pair<std::string, std::string>> entries{};
  std::unordered_map<std::string, std::size_t> positions{};
  void set(const std::string& key, const std::string& value);
  const std::string* find(const std::string& key) const;
};

// What one validation collects; all statements of a text fill the same
// collector.
struct SqlNameCollector {
  std::vector<ColumnRef> column_refs{};
  std::vector<JoinRecord> join_records{};
  // Every real table referenced, its name parts joined with ".".
  OrderedNames table_names{};
  // Every name a relation can be called by: table name, last segment or
  // alias to the table name; CTE names, derived-table and nested-join
  // aliases to themselves.
  OrderedNameMap relation_names{};
  // Aliases of select-list expressions and CTE names, kept ASCII-lower-
  // cased: both are matched ignoring ASCII case.
  std::unordered_set<std::string> select_aliases{};
  std::unordered_set<std::string> cte_names{};
};

// "a.b" from {"a", "b"}.
std::string join_object_name(const sql_parse::NamePath& parts);
// The text after the last "."; the whole name without "."; "" when it ends
// with ".".
std::string last_name_segment(const std::string& name);
// False for a name with "."; otherwise whether a CTE of that name (ignoring
// ASCII case) has been met.
bool is_cte_name(const SqlNameCollector& collector, const std::string& name);

// Walks one statement into `collector`.
void walk_statement(SqlNameCollector& collector, const sql_parse::Statement& statement);

}  // namespace quorvel::ai

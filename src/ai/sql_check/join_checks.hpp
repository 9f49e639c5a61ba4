#pragma once
// The join checks of SQL validation: what each join of the text compares
// (analyse_join_constraint, during the walk) and, after the walk, the
// findings for joins that compare no columns, related tables joined off
// their foreign-key pair, a foreign-key column joined to the wrong table,
// and tables joined directly that are related only through others.

#include <string>
#include <unordered_map>
#include <vector>

#include "schema_index/index_records.hpp"
#include "sql_parse/sql_tree.hpp"

namespace quorvel::ai {

// An equality a.x = b.y of an ON condition between the two sides of a
// join, names as written, in the order of its operands.
struct JoinColumnPair {
  std::string left_qualifier{};
  std::string left_column{};
  std::string right_qualifier{};
  std::string right_column{};
  bool operator==(const JoinColumnPair&) const = default;
};

// One join between two named relations: `left` is the last relation named
// before the join (alias, last name segment or derived-table alias),
// `right` the joined one, both as written.
struct JoinRecord {
  std::string left{};
  std::string right{};
  std::vector<JoinColumnPair> pairs{};
  bool compares_columns = false;
  bool operator==(const JoinRecord&) const = default;
};

// Names of the text's relations mapped to index keys (or to themselves).
using ResolvedNames = std::unordered_map<std::string, std::string>;

// Fills `record` from `join`: its equality pairs and whether its condition
// compares any column. CROSS JOIN and CROSS APPLY get no record at all (the
// walk's rule); OUTER APPLY compares nothing.
void analyse_join_constraint(JoinRecord& record, const sql_parse::Join& join);

// Appends to `errors` at most one finding per record, in record order.
// Reads the index's tables and relation graph; never fails.
void check_joins(const std::vector<JoinRecord>& records, const ResolvedNames& resolved,
                 const schema_index::SchemaRagIndex& index, std::vector<std::string>& errors);

}  // namespace quorvel::ai

#pragma once
// The relation graph of an index: for every table, the tables it refers to
// (declared foreign keys and links inferred from column names such as
// "customer_id") and the tables that refer to it. Pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "schema_index/index_records.hpp"

namespace quorvel::schema_index {

// A new graph with one node per table key.
RelationGraph infer_relations(const IndexTables& tables);

// Word tokens of a name: split at "_" and before upper-case letters,
// A-Z lower-cased.
std::vector<std::string> name_tokens(std::string_view name);

// Same word, or one is the other plus "s"; false under 4 bytes.
bool same_name_or_plural(std::string_view a, std::string_view b);

}  // namespace quorvel::schema_index

#pragma once
// The comment lines that close a table's block in the schema context: what
// the measured profile says (rows, short value lists, ranges, identifying
// text columns, sparse columns, skewed means), the amount columns, and what
// the enrichment says (entity, measures, relation meanings). Also the
// column classifications they rest on. Pure functions of one table entry.

#include <string>
#include <string_view>
#include <vector>

#include "schema_index/index_records.hpp"

namespace quorvel::ai::retrieval {

std::vector<std::string> column_profile_lines(const schema_index::TableIndexEntry& entry);

// At most eight decimal, numeric, money and float columns that are neither
// keys nor constant, the largest mean first.
std::vector<std::string> amount_columns(const schema_index::TableIndexEntry& entry);

// Column names whose values are never printed (passwords, tokens, keys).
bool sensitive_column_name(std::string_view name);
bool is_text_type(std::string_view data_type);
std::string column_type_of(const schema_index::TableIndexEntry& entry, std::string_view column);
std::string join_with_more(const std::vector<std::string>& items);
std::vector<std::string> relation_phrases(const schema_index::TableIndexEntry& entry);

// `value` with no decimals, halves to the even neighbour.
std::string whole_number_text(double value);
// The shortest decimal text that reads back as `value`, never with an
// exponent (3.0 gives "3").
std::string shortest_decimal_text(double value);

}  // namespace quorvel::ai::retrieval

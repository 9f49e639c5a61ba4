#pragma once
// A value bound to a statement's placeholder, as every engine's session
// takes it, and the bound form of a JSON cell. Building the statements
// around such values is the SQL text's business (db/sql/row_change_sql.hpp).

#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::db {

// `text` is "true"/"false", a number's JSON text, the string itself, or the
// compact JSON of an array or object.
enum class BoundKind { kNull, kBool, kInteger, kUnsigned, kReal, kText };

struct BoundValue {
  BoundKind kind = BoundKind::kNull;
  std::string text{};
  bool operator==(const BoundValue&) const = default;
};

// The bound form of a JSON value (compact JSON text). Throws
// core::JsonReadError when `value` is not JSON.
BoundValue bound_value_of(const core::RawJson& value);

// True when every value of `rows` is a text or NULL.
bool only_texts_and_nulls(const std::vector<std::vector<BoundValue>>& rows);

}  // namespace quorvel::db

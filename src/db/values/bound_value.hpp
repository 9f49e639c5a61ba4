#pragma once
// A value bound to a statement's placeholder, as every engine's session
// takes it, and the bound form of a JSON cell. Building the statements
// around such values is the SQL text's business (db/sql/row_change_sql.hpp).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/record.hpp"

namespace quorvel::db {

// `text` is "true"/"false", a number's JSON text, the string itself, the
// compact JSON of an array or object, or (kBytes) bytes that are not UTF-8
// text, which an engine binds as binary or refuses, never as text.
enum class BoundKind { kNull, kBool, kInteger, kUnsigned, kReal, kText, kBytes };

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
// True when every value of `rows` is a text, bytes or NULL.
bool only_texts_bytes_and_nulls(const std::vector<std::vector<BoundValue>>& rows);

// The refusal (Query) of bytes that an engine would not store as the same
// bytes; `position` counts the statement's values from 1 and `why` ends the
// sentence ("which PostgreSQL takes only into a bytea column").
core::AppError bytes_refusal(std::size_t position, std::string_view why);

// Throws `bytes_refusal` for the first bytes value of `params`, if any.
void refuse_bytes(const std::vector<BoundValue>& params, std::string_view why);

}  // namespace quorvel::db

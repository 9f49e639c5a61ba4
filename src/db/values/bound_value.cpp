/*
 * Converts JSON cells into a kind plus text for binding, and checks rows or parameters for the
 * kinds an engine can take. The conversion itself never yields kBytes, so values of that kind are
 * built by other means. The checks either report whether other kinds are present or throw a
 * refusal that names the position.
 */
#include "db/values/bound_value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "core/json.hpp"

namespace quorvel::db {

BoundValue bound_value_of(const core::RawJson& value) {
  const core::Json json = core::parse_json(value.text);
  if (json.is_null()) return {};
  if (json.is_boolean()) return BoundValue{.kind = BoundKind::kBool, .text = json.get<bool>() ? "true" : "false"};
  // The unsigned test must come first, because the JSON library's integer test is also true for
  // unsigned numbers. 7 becomes kUnsigned, -7 kInteger and 7.0 kReal.
  if (json.is_number_unsigned()) return BoundValue{.kind = BoundKind::kUnsigned, .text = json.dump()};
  if (json.is_number_integer()) return BoundValue{.kind = BoundKind::kInteger, .text = json.dump()};
  if (json.is_number_float()) return BoundValue{.kind = BoundKind::kReal, .text = json.dump()};
  if (json.is_string()) return BoundValue{.kind = BoundKind::kText, .text = json.get<std::string>()};
  return BoundValue{.kind = BoundKind::kText, .text = json.dump()};
}

namespace {

// Stops at the first value of another kind; no rows, or rows without values, give true.
bool only_kinds(const std::vector<std::vector<BoundValue>>& rows, std::initializer_list<BoundKind> kinds) {
  for (const std::vector<BoundValue>& row : rows) {
    for (const BoundValue& value : row) {
      if (std::find(kinds.begin(), kinds.end(), value.kind) == kinds.end()) return false;
    }
  }
  return true;
}

}  // namespace

bool only_texts_and_nulls(const std::vector<std::vector<BoundValue>>& rows) {
  return only_kinds(rows, {BoundKind::kNull, BoundKind::kText});
}

bool only_texts_bytes_and_nulls(const std::vector<std::vector<BoundValue>>& rows) {
  return only_kinds(rows, {BoundKind::kNull, BoundKind::kText, BoundKind::kBytes});
}

core::AppError bytes_refusal(std::size_t position, std::string_view why) {
  return core::AppError::query(fmt::format("Value {} holds bytes that are not UTF-8 text, {}", position, why));
}

void refuse_bytes(const std::vector<BoundValue>& params, std::string_view why) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    // The index starts at 0 but the message counts from 1, so bytes at index 1 are reported as
    // "Value 2".
    if (params[i].kind == BoundKind::kBytes) throw bytes_refusal(i + 1, why);
  }
}

}  // namespace quorvel::db

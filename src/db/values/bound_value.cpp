#include "db/values/bound_value.hpp"

#include "core/json.hpp"

namespace quorvel::db {

BoundValue bound_value_of(const core::RawJson& value) {
  const core::Json json = core::parse_json(value.text);
  if (json.is_null()) return {};
  if (json.is_boolean()) return BoundValue{.kind = BoundKind::kBool, .text = json.get<bool>() ? "true" : "false"};
  if (json.is_number_unsigned()) return BoundValue{.kind = BoundKind::kUnsigned, .text = json.dump()};
  if (json.is_number_integer()) return BoundValue{.kind = BoundKind::kInteger, .text = json.dump()};
  if (json.is_number_float()) return BoundValue{.kind = BoundKind::kReal, .text = json.dump()};
  if (json.is_string()) return BoundValue{.kind = BoundKind::kText, .text = json.get<std::string>()};
  return BoundValue{.kind = BoundKind::kText, .text = json.dump()};
}

bool only_texts_and_nulls(const std::vector<std::vector<BoundValue>>& rows) {
  for (const std::vector<BoundValue>& row : rows) {
    for (const BoundValue& value : row) {
      if (value.kind != BoundKind::kNull && value.kind != BoundKind::kText) return false;
    }
  }
  return true;
}

}  // namespace quorvel::db

#include "db/values/cell_text.hpp"

#include "core/json.hpp"

namespace quorvel::db {

std::string query_cell_to_text(const core::RawJson& cell) {
  core::Json value;
  try {
    value = core::parse_json(cell.text);
  } catch (...) {
    // Engines only hand out JSON text; anything else is shown as it came.
    return cell.text;
  }
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump();
}

}  // namespace quorvel::db

/*
 * Sorts table type texts into views, routines and base tables by substring; all the tests go
 * through `type_contains`.
 */
#include "db/model/table_types.hpp"

#include <string>

namespace quorvel::db {

namespace {
// Only `type` is upper-cased, on a copy, so `upper_part` must already be in capitals to match.
bool type_contains(std::string_view type, std::string_view upper_part) {
  std::string upper(type);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find(upper_part) != std::string::npos;
}
}  // namespace

bool is_view_type(std::string_view type) { return type_contains(type, "VIEW"); }

bool is_routine_type(std::string_view type) {
  return type_contains(type, "PROCEDURE") || type_contains(type, "FUNCTION") || type_contains(type, "ROUTINE");
}

// Base table is the remainder: an empty or unknown text such as "SEQUENCE" counts as one.
bool is_base_table_type(std::string_view type) { return !is_view_type(type) && !is_routine_type(type); }

std::optional<std::string_view> routine_keyword(std::string_view type) {
  // Tested first, so a text holding both words gives PROCEDURE.
  if (type_contains(type, "PROCEDURE")) return "PROCEDURE";
  if (type_contains(type, "FUNCTION") || type_contains(type, "ROUTINE")) return "FUNCTION";
  return std::nullopt;
}

}  // namespace quorvel::db

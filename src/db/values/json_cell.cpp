/*
 * Appends cell values to a JSON text being built; an embedded document passes a flat depth scan
 * before it is parsed and written again.
 */
#include "db/values/json_cell.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

namespace quorvel::db {
namespace {

// Counts brackets outside strings only, so {"a":"[["} gives 1. Unbalanced text may give an odd
// count, but the parse then refuses it.
int json_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool append_json_document(std::string& out, std::string_view text, int max_depth) {
  if (json_depth(text) > max_depth) return false;
  try {
    // The compact text is complete before it is appended, so an exception leaves `out` as it was.
    out += nlohmann::ordered_json::parse(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void append_finite_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  fmt::format_to(std::back_inserter(out), "{}", value);
}

}  // namespace quorvel::db

#pragma once
// The id of a conflict element as the push and the run read it. Include in
// .cpp files only (brings in the JSON library).

#include <string>

#include "core/json.hpp"

namespace quorvel::sync {

// A string id as it is; any other value as its JSON text without the
// double quotes at either end.
inline std::string conflict_id_text(const core::Json& id) {
  if (id.is_string()) return id.get<std::string>();
  const std::string dumped = id.dump();
  const std::size_t first = dumped.find_first_not_of('"');
  if (first == std::string::npos) return "";
  return dumped.substr(first, dumped.find_last_not_of('"') - first + 1);
}

}  // namespace quorvel::sync

#include "db/model/row_sink.hpp"

#include <array>

namespace quorvel::db {

bool value_is_true(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue{"t", "true", "1", "y", "yes", "on"};
  for (const std::string_view word : kTrue) {
    if (text.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      const char c = text[i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == word[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace quorvel::db

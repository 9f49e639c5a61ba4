/*
 * Reads the engines' truth-value texts and words the error for a value that cannot be exported.
 */
#include "db/model/row_sink.hpp"

#include <array>

#include <fmt/format.h>

namespace quorvel::db {

bool value_is_true(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue{"t", "true", "1", "y", "yes", "on"};
  for (const std::string_view word : kTrue) {
    // Equal lengths keep both indexes below in range and rule out prefixes such as "tr".
    if (text.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      const char c = text[i];
      // Only ASCII capitals are folded, so the words in `kTrue` must stay lower case.
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == word[i];
    }
    if (same) return true;
  }
  return false;
}

core::AppError value_read_error(std::string_view column, std::uint64_t row, std::string_view reason) {
  return core::AppError::query(fmt::format("Cannot export column \"{}\" of row {}: {}", column, row, reason));
}

}  // namespace quorvel::db

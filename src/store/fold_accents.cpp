/*
 * Lower-cases the text once, then walks its bytes, swapping each listed accented letter for one
 * ASCII letter and copying the rest unchanged.
 */
#include "store/fold_accents.hpp"

#include <array>
#include <utility>

#include "core/unicode_text.hpp"

namespace quorvel::store {
namespace {

// Lower-case forms are enough because folding runs after unicode_lower: "É" becomes "é", then 'e'.
constexpr std::array<std::pair<std::string_view, char>, 17> kFolds = {{
    {"á", 'a'}, {"à", 'a'}, {"ä", 'a'}, {"â", 'a'}, {"é", 'e'}, {"è", 'e'}, {"ë", 'e'}, {"ê", 'e'}, {"í", 'i'},
    {"ì", 'i'}, {"ï", 'i'}, {"î", 'i'}, {"ó", 'o'}, {"ò", 'o'}, {"ö", 'o'}, {"ô", 'o'}, {"ñ", 'n'},
}};
constexpr std::array<std::string_view, 4> kUFolds = {"ú", "ù", "ü", "û"};

}  // namespace

std::string fold_accents(std::string_view text) {
  const std::string lower = core::unicode_lower(text);
  std::string folded;
  folded.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size();) {
    const std::string_view rest = std::string_view(lower).substr(i);
    char replacement = 0;
    for (const auto& [accented, base] : kFolds) {
      if (rest.starts_with(accented)) replacement = base;
    }
    for (const std::string_view accented : kUFolds) {
      if (rest.starts_with(accented)) replacement = 'u';
    }
    if (replacement != 0) {
      folded.push_back(replacement);
      i += 2;  // every folded letter is two bytes in UTF-8
    } else {
      // Unlisted multi-byte characters pass through here one byte per round. For "ñu", three bytes
      // in, the first round skips two and the result is "nu".
      folded.push_back(lower[i]);
      ++i;
    }
  }
  return folded;
}

}  // namespace quorvel::store

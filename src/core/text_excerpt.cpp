/*
 * Shortens long text for quoting, noting its full size.
 */
#include "core/text_excerpt.hpp"

#include "core/unicode_text.hpp"

namespace quorvel::core {

std::string text_excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  // text[cut] is the first byte left out; a continuation byte there means the cut splits a
  // character.
  std::size_t cut = kExcerptBytes;
  while (cut > 0 && is_utf8_continuation(text[cut])) --cut;
  return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace quorvel::core

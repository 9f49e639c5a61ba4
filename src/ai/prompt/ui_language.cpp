/*
 * Maps a UI language code to the language name used in prompts, comparing the normalized code with
 * "en" alone.
 */
#include "ai/prompt/ui_language.hpp"

#include "core/unicode_text.hpp"

namespace quorvel::ai {

std::string normalized_language_code(std::string_view code) {
  return core::unicode_lower(core::trim_unicode_white_space(code));
}

std::string_view ui_language_name(std::string_view code) {
  return normalized_language_code(code) == "en" ? "English" : "Spanish";
}

}  // namespace quorvel::ai

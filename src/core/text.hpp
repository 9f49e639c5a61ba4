#pragma once
// Small text helpers shared by areas: Unicode white-space trimming and UTF-8
// validity, on UTF-8 text.

#include <string>
#include <string_view>

namespace quorvel::core {

// `text` without the characters of the Unicode White_Space property at both
// ends (tabs, line breaks, no-break and ideographic spaces included).
std::string_view trim_white_space(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace quorvel::core

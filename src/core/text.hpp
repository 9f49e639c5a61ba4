#pragma once
// Unicode white-space trimming of UTF-8 text.

#include <string>
#include <string_view>

namespace quorvel::core {

// `text` without the characters of the Unicode White_Space property at both
// ends (tabs, line breaks, no-break and ideographic spaces included).
std::string_view trim_white_space(std::string_view text);

}  // namespace quorvel::core

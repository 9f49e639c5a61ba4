#pragma once
// Unicode-aware trimming and lower-casing of UTF-8 text, for keys that must
// match regardless of case or surrounding blanks, and the UTF-8 form of one
// code point. Not a full text library.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::core {

// `text` without the Unicode White_Space characters at both ends (ASCII
// blanks and controls \t..\r, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode_white_space(std::string_view text);

// The length in bytes of the White_Space character (as above) that starts at
// byte `pos` of `text`, or 0 when none starts there.
std::size_t white_space_length_at(std::string_view text, std::size_t pos);

// `text` with every character mapped to its Unicode lower case (one code
// point to one code point). Bytes that are not valid UTF-8 are kept as they
// are.
std::string unicode_lower(std::string_view text);

// Appends the UTF-8 bytes of `code` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code);

}  // namespace quorvel::core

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

// True when `text` is empty or holds only White_Space characters (as above).
bool is_blank(std::string_view text);

// U+FFFD REPLACEMENT CHARACTER in UTF-8, shown for bytes that are not text.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// True for the bytes 0x80..0xBF, which continue a UTF-8 sequence.
constexpr bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The first (last) `count` characters of UTF-8 `text`, never cutting a
// character in two; all of `text` when it is shorter. A character is a byte
// that does not continue a sequence, with the bytes that continue it.
std::string_view first_characters(std::string_view text, std::size_t count);
std::string_view last_characters(std::string_view text, std::size_t count);

// The length in bytes of the White_Space character (as above) that starts at
// byte `pos` of `text`, or 0 when none starts there.
std::size_t white_space_length_at(std::string_view text, std::size_t pos);

// `text` with every character mapped to its Unicode lower case (one code
// point to one code point). Bytes that are not valid UTF-8 are kept as they
// are.
std::string unicode_lower(std::string_view text);

// `text` with the full Unicode lower-case mapping: as unicode_lower, but
// U+0130 becomes "i" followed by U+0307, and a capital sigma that ends a word
// (a cased letter before it, none after it, case-ignorable characters
// skipped on both sides) becomes the final form U+03C2.
std::string unicode_lower_full(std::string_view text);

// Appends the UTF-8 bytes of `code` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code);

}  // namespace quorvel::core

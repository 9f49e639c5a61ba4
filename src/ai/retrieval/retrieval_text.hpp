#pragma once
// Character-level helpers that the retrieval's word tests share: UTF-8
// decoding and encoding, and the Unicode letter, digit and case classes.
// Lengths of words in the retrieval rules are counted in characters, so the
// tests work on decoded code points.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ai::retrieval {

// The code points of `text`; a byte that does not start valid UTF-8 stands
// for itself.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);

std::size_t character_count(std::string_view text);

// Unicode alphabetic (letters), numeric (digits and other numbers).
bool is_unicode_letter(char32_t code);
bool is_unicode_number(char32_t code);
inline bool is_unicode_alphanumeric(char32_t code) { return is_unicode_letter(code) || is_unicode_number(code); }
bool is_unicode_upper(char32_t code);

// ASCII letters and digits.
constexpr bool is_ascii_alphanumeric(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// `items` joined with `separator`.
std::string join_texts(const std::vector<std::string>& items, std::string_view separator);

}  // namespace quorvel::ai::retrieval

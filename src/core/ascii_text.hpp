#pragma once
// ASCII-only case folding for SQL keywords, scheme names and setting words:
// bytes outside A-Z and a-z pass through unchanged, so UTF-8 text is never
// split or altered. Unicode-aware folding is in unicode_text.hpp.

#include <string>
#include <string_view>

namespace quorvel::core {

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

// `text` without the spaces (' ' only) at both ends.
std::string_view trim_spaces(std::string_view text);

// True when `a` and `b` differ at most in the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace quorvel::core

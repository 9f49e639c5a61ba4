#pragma once
// How much of a received text (an answer's body, a detail it names) an
// error text or a log line quotes: a few hundred bytes, so that a huge
// answer never becomes a huge error, IPC answer or log line. Not for texts
// the program shows whole.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::core {

inline constexpr std::size_t kExcerptBytes = 300;

// `text` itself when it has at most kExcerptBytes bytes; else its first
// bytes up to that many, cut before a character rather than inside one,
// followed by "… ({size} bytes)". Never fails.
std::string text_excerpt(std::string_view text);

}  // namespace quorvel::core

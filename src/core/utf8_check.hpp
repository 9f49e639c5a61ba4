#pragma once
// UTF-8 validity, for texts read from files that must hold UTF-8 only, and
// bytes turned into well-formed UTF-8 for texts that must be shown whatever
// arrived.

#include <string>
#include <string_view>

namespace quorvel::core {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out` as UTF-8, each byte that starts no well-formed
// character replaced by U+FFFD. Never fails.
void append_utf8_lossy(std::string_view bytes, std::string& out);

}  // namespace quorvel::core

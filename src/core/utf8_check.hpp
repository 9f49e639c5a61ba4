#pragma once
// UTF-8 validity, for texts read from files that must hold UTF-8 only.

#include <string_view>

namespace quorvel::core {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace quorvel::core

#pragma once
// Bytes as hexadecimal digits, two a byte, for the texts that carry raw
// bytes (binary literals and fields of exports).

#include <string>
#include <string_view>

namespace quorvel::core {

enum class HexCase { kLower, kUpper };

// Appends two digits per byte of `bytes`, high half first.
void append_hex(std::string& out, std::string_view bytes, HexCase letters = HexCase::kLower);

}  // namespace quorvel::core

/*
 * Grows the string once and writes the digits behind its existing text: byte 0x3F adds `3f`, or
 * `3F` in upper case.
 */
#include "core/hex_text.hpp"

namespace quorvel::core {

void append_hex(std::string& out, std::string_view bytes, HexCase letters) {
  const char* digits = letters == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  const std::size_t start = out.size();
  // May move the text, so `bytes` must not view `out`.
  out.resize(start + 2 * bytes.size());
  char* next = out.data() + start;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    *next++ = digits[byte >> 4];
    *next++ = digits[byte & 0xF];
  }
}

}  // namespace quorvel::core

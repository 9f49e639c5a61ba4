/*
 * Trims white space by decoding whole UTF-8 characters, first forward from the start, then
 * backward from the end. Either pass stops at the first character that is not white space or at
 * malformed bytes, which stay in the result. The result is a view into the caller's text, so that
 * storage must outlive it.
 */
#include "core/text.hpp"

#include <cstdint>

namespace quorvel::core {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence starting at `pos`; `length` 0 marks a malformed one.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  length = 0;
  std::size_t count = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    count = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (pos + count > text.size()) return 0;
  for (std::size_t i = 1; i < count; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  // Smallest value allowed for each length, indexed by count. Bytes C0 A0 decode to 0x20, below
  // 0x80 for two bytes, so this overlong space is rejected.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[count] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  length = count;
  return value;
}

// The start of the last character of text[0, end).
std::size_t previous_start(std::string_view text, std::size_t end) {
  // Needs end above 0. Steps back over at most three continuation bytes, as a character has no
  // more than four bytes.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    const char32_t c = decode_at(text, begin, length);
    if (length == 0 || !is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    std::size_t length = 0;
    const char32_t c = decode_at(text, start, length);
    // The character must reach exactly to end: for a space followed by a stray 0x80, decoding
    // gives length 1 where 2 bytes remain, so trimming stops.
    if (length == 0 || start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quorvel::core

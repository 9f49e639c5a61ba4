/*
 * Converts between UTF-8 and code points and sorts code points into letter, number and upper-case
 * classes, without keeping any state. The class tests settle ASCII by range comparison and ask
 * utf8proc only about the rest.
 */
#include "ai/retrieval/retrieval_text.hpp"

#include <utf8proc.h>

#include "core/unicode_text.hpp"

namespace quorvel::ai::retrieval {

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // No code point takes less than one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++at;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                                      static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    // Stepping one byte on a failed decode keeps the loop moving. The bytes C3 28 become U+00C3
    // and "(", so encoding the result again does not restore malformed input.
    if (length <= 0) {
      out.push_back(static_cast<unsigned char>(text[at]));
      ++at;
    } else {
      out.push_back(static_cast<char32_t>(cp));
      at += static_cast<std::size_t>(length);
    }
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) core::append_utf8(out, c);
  return out;
}

// Counts the bytes that start a character, without decoding: "año" has 4 bytes and gives 3.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += core::is_utf8_continuation(byte) ? 0 : 1;
  return count;
}

bool is_unicode_letter(char32_t code) {
  if (code < 0x80) return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    // Letter numbers such as Roman numeral characters count both as letters and as numbers.
    case UTF8PROC_CATEGORY_NL: return true;
    default: return false;
  }
}

bool is_unicode_number(char32_t code) {
  if (code < 0x80) return code >= '0' && code <= '9';
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

bool is_unicode_upper(char32_t code) {
  if (code < 0x80) return code >= 'A' && code <= 'Z';
  // The second test admits characters that utf8proc treats as upper case outside category LU.
  return utf8proc_category(static_cast<utf8proc_int32_t>(code)) == UTF8PROC_CATEGORY_LU ||
         utf8proc_isupper(static_cast<utf8proc_int32_t>(code));
}

std::string join_texts(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace quorvel::ai::retrieval

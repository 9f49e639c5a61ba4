/*
 * Checks UTF-8 strictly and, separately, repairs it for display. is_valid_utf8 walks the bytes by
 * hand and stops at the first error, while append_utf8_lossy lets utf8proc decode and goes on
 * after each error.
 */
#include "core/utf8_check.hpp"

#include <utf8proc.h>

#include "core/unicode_text.hpp"

namespace quorvel::core {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to the refusal, as do stray
    // continuation bytes and F5 and above.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      // Only the second byte has a narrowed range: ED A0 80 would be the surrogate U+D800 and
      // fails because A0 is above 9F.
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (next < min || next > max) return false;
    }
    i += length;
  }
  return true;
}

void append_utf8_lossy(std::string_view bytes, std::string& out) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    utf8proc_int32_t code_point = 0;
    const auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + at),
                                       static_cast<utf8proc_ssize_t>(bytes.size() - at), &code_point);
    if (used > 0) {
      out.append(bytes.substr(at, static_cast<std::size_t>(used)));
      at += static_cast<std::size_t>(used);
    } else {
      // Moving on by one byte gives a cut sequence several marks: E2 82 followed by "A" becomes
      // two U+FFFD and then "A".
      out.append(kUtf8Replacement);
      ++at;
    }
  }
}

}  // namespace quorvel::core

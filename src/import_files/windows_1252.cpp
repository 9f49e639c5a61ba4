/*
 * Turns Windows-1252 bytes into UTF-8 text in one pass, using a table only for 80-9F.
 */
#include "import_files/windows_1252.hpp"

#include <array>

#include "core/unicode_text.hpp"

namespace quorvel::import_files {
namespace {

// Bytes 80-9F, as the WHATWG index lists them.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::string decode_windows_1252(std::string_view bytes) {
  std::string text;
  // Non-ASCII bytes grow to two or three in UTF-8; the extra eighth is an estimate, and the string
  // still grows beyond it.
  text.reserve(bytes.size() + bytes.size() / 8);
  for (const char byte : bytes) {
    // Plain char may be signed, which would break the comparisons and the table index.
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x80) {
      text.push_back(byte);
    } else if (value < 0xA0) {
      core::append_utf8(text, kHighControls[value - 0x80]);
    } else {
      core::append_utf8(text, value);
    }
  }
  return text;
}

}  // namespace quorvel::import_files

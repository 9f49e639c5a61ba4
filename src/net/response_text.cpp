/*
 * Turns a response body into UTF-8 in two steps: the charset name is read out of the Content-Type
 * value, then it picks one of two decoders. The single-byte decoder maps each byte to one code
 * point or to the replacement character, and the UTF-8 decoder repairs invalid sequences. No state
 * is kept between calls, and an absent or unrecognised charset ends in the UTF-8 decoder.
 */
#include "net/response_text.hpp"

#include <array>
#include <cstdint>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"

namespace quorvel::net {
namespace {

// windows-1252 at 0x80..0x9F; 0 where the set has no character.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Stops at three bytes because the callers pass at most 0x2122, the largest table entry; a code
// point above 0xFFFF would need a fourth. 0x20AC becomes E2 82 AC.
void append_code_point(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string decode_single_byte(std::string_view body, bool windows_1252, bool ascii_only) {
  std::string out;
  // A lower bound only: one input byte can grow to three in the output.
  out.reserve(body.size());
  for (const char c : body) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else if (ascii_only) {
      out.append(core::kUtf8Replacement);
    } else if (windows_1252 && byte < 0xA0) {
      // The ASCII test above and the 0xA0 bound keep the index within 0 to 31.
      const std::uint16_t mapped = kWindows1252High[byte - 0x80];
      if (mapped == 0) {
        out.append(core::kUtf8Replacement);
      } else {
        append_code_point(out, mapped);
      }
    } else {
      // ISO-8859-1 bytes equal their code points, as do those of windows-1252 from 0xA0 up: 0xE9
      // is U+00E9, written C3 A9.
      append_code_point(out, byte);
    }
  }
  return out;
}

std::string decode_utf8(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  std::string out;
  core::append_utf8_lossy(body, out);
  return out;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  // Skips the media type itself; without a semicolon the loop never runs.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    const std::size_t next = content_type.find(';', at + 1);
    const std::string_view parameter = trim_blanks(content_type.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && core::ascii_lower(trim_blanks(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim_blanks(parameter.substr(equals + 1));
      // The size check keeps a lone quotation mark from counting as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // The first charset parameter wins, even when its value is empty.
      return core::ascii_lower(value);
    }
    at = next;
  }
  return std::nullopt;
}

std::string decode_response_text(std::string_view body, std::optional<std::string_view> content_type) {
  const std::optional<std::string> charset = content_type ? content_type_charset(*content_type) : std::nullopt;
  if (!charset) return decode_utf8(body);
  if (*charset == "iso-8859-1" || *charset == "latin1" || *charset == "l1" || *charset == "iso_8859-1") {
    return decode_single_byte(body, false, false);
  }
  if (*charset == "windows-1252" || *charset == "cp1252") return decode_single_byte(body, true, false);
  if (*charset == "us-ascii" || *charset == "ascii") return decode_single_byte(body, false, true);
  // Reached by "utf-8" itself as well as by names not listed above.
  return decode_utf8(body);
}

}  // namespace quorvel::net

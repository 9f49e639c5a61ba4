/*
 * Trims, cuts and lower-cases UTF-8 text. Decoding goes through code_point_at, which wraps
 * utf8proc and reports bad bytes as length 0, so trimming stops at them and lower-casing copies
 * them through. Trimming and cutting return views into the caller's buffer, so a result lives no
 * longer than that buffer; the lower-casing functions build new strings. unicode_lower_full hands
 * text without its two special capitals to unicode_lower and otherwise decodes the whole text
 * first, because the sigma rule needs the neighbours on both sides.
 */
#include "core/unicode_text.hpp"

#include <utf8proc.h>

#include <vector>

namespace quorvel::core {
namespace {

// Takes decoded code points, not bytes: a lone byte 0x85 or 0xA0 is a stray continuation byte,
// while the characters U+0085 and U+00A0 take two bytes each.
bool is_white_space(utf8proc_int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The code point starting at `at` and its length in bytes; length 0 when the
// bytes there are not valid UTF-8.
std::pair<utf8proc_int32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  utf8proc_int32_t cp = 0;
  // `at` may equal the size, which gives length 0, but must not pass it: the subtraction would
  // wrap, and a negative length lifts utf8proc's limit at the end of the text.
  const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                                    static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  // Callers test the length and not the code point, since U+0000 is valid and comes back as 0 with
  // length 1.
  if (length <= 0) return {0, 0};
  return {cp, static_cast<std::size_t>(length)};
}

// The length of the code point that ends at `end`, 0 when none ends there.
std::size_t last_code_point_length(std::string_view text, std::size_t end) {
  // Gives 0 also for a valid character that is not white space, so the trimming loop needs one
  // test only. It steps back at most four bytes to a byte that can start a sequence, then decodes
  // forward. The decoded length must land exactly on `end`, which rules out stray continuation
  // bytes behind a complete character. For the bytes 61 C2 A0 it moves from 3 back to 1 and
  // returns 2.
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if (!is_utf8_continuation(text[start])) break;
  }
  const auto [cp, length] = code_point_at(text, start);
  return start + length == end && length > 0 && is_white_space(cp) ? length : 0;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [cp, length] = code_point_at(text, begin);
    if (length == 0 || !is_white_space(cp)) break;
    begin += length;
  }
  std::size_t end = text.size();
  // A text of white space only is used up by the first loop, so this one does not run and the
  // result is empty.
  while (end > begin) {
    const std::size_t length = last_code_point_length(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    // The first byte is taken whatever it is, so a stray continuation byte at the start counts as
    // a character. With count 2, "añb" is cut at byte 3.
    ++end;
    while (end < text.size() && is_utf8_continuation(text[end])) ++end;
  }
  return text.substr(0, end);
}

std::string_view last_characters(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0 && seen < count; ++seen) {
    --start;
    while (start > 0 && is_utf8_continuation(text[start])) --start;
  }
  return text.substr(start);
}

std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto byte = static_cast<unsigned char>(text[pos]);
  // Statements are mostly ASCII: answer those bytes without decoding.
  if (byte < 0x80) return is_white_space(byte) ? 1 : 0;
  const auto [cp, length] = code_point_at(text, pos);
  return length > 0 && is_white_space(cp) ? length : 0;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : static_cast<char>(byte));
      ++at;
      continue;
    }
    const auto [cp, length] = code_point_at(text, at);
    if (length == 0) {
      out.push_back(static_cast<char>(byte));
      ++at;
      continue;
    }
    utf8proc_uint8_t encoded[4];
    // Four bytes hold the longest UTF-8 form. The lower case may differ in length from the
    // original, so `at` moves by the bytes read, not by those written.
    const utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(cp), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
    at += length;
  }
  return out;
}

namespace {

bool is_cased(utf8proc_int32_t cp) {
  const utf8proc_category_t category = utf8proc_category(cp);
  // The two mappings catch cased characters outside the letter categories, such as the Roman
  // numeral U+2160, whose lower case is U+2170.
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT ||
         utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

bool is_case_ignorable(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  // Word_Break MidLetter, MidNumLet and Single_Quote.
  for (const utf8proc_int32_t mid : {0x27, 0x2E, 0x3A, 0xB7, 0x387, 0x55F, 0x5F4, 0x2018, 0x2019, 0x2024, 0x2027,
                                     0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A}) {
    if (cp == mid) return true;
  }
  return false;
}

// Whether, walking from `at` in one direction past case-ignorable
// characters, the first other character is cased.
bool cased_after(const std::vector<utf8proc_int32_t>& points, std::size_t at) {
  // `at` may be one past the last character, as for a sigma at the end of the text; the answer is
  // then false.
  for (std::size_t i = at; i < points.size(); ++i) {
    if (!is_case_ignorable(points[i])) return is_cased(points[i]);
  }
  return false;
}

bool cased_before(const std::vector<utf8proc_int32_t>& points, std::size_t at) {
  // `i` stays one above the index it looks at, so the unsigned counter can stop at 0 and the
  // character at `at` itself is not examined.
  for (std::size_t i = at; i > 0; --i) {
    if (!is_case_ignorable(points[i - 1])) return is_cased(points[i - 1]);
  }
  return false;
}

}  // namespace

std::string unicode_lower_full(std::string_view text) {
  constexpr utf8proc_int32_t kCapitalSigma = 0x3A3;
  constexpr utf8proc_int32_t kCapitalIWithDot = 0x130;
  // These are the UTF-8 bytes of the two constants above. Without them the one-to-one mapping
  // gives the same result and needs no vectors.
  if (text.find("\xCE\xA3") == std::string_view::npos && text.find("\xC4\xB0") == std::string_view::npos) {
    return unicode_lower(text);
  }
  // Decoded once so that the sigma rule can look both ways; invalid bytes
  // stay as negative markers and are copied back unchanged.
  std::vector<utf8proc_int32_t> points;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    const auto [cp, length] = code_point_at(text, at);
    starts.push_back(at);
    points.push_back(length == 0 ? -1 : cp);
    at += length == 0 ? 1 : length;
  }
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const utf8proc_int32_t cp = points[i];
    if (cp < 0) {
      out.push_back(text[starts[i]]);
    } else if (cp == kCapitalIWithDot) {
      out.append("i\xCC\x87");
    } else if (cp == kCapitalSigma) {
      // In "ΣΑΣ" the first sigma has no cased letter before it and becomes U+03C3; the last has
      // one before and none after, so it becomes U+03C2.
      append_utf8(out, cased_before(points, i) && !cased_after(points, i + 1) ? U'\u03C2' : U'\u03C3');
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(cp)));
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    // U+20AC becomes E2 82 AC: its top 4 bits go into the first byte and 6 bits into each of the
    // other two.
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace quorvel::core

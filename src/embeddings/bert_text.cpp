/*
 * Prepares text for WordPiece in three stages, each taking what the one before returns: bytes are
 * decoded to code points, the code points are normalised, and the result is split into words. The
 * character tests combine fixed ranges with utf8proc's general categories, and the blank test
 * serves both cleaning and splitting. Nothing is kept between calls.
 */
#include "embeddings/bert_text.hpp"

#include <utf8proc.h>

namespace quorvel::embeddings {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

utf8proc_category_t category(char32_t c) {
  return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(c)));
}

// The library counts tab, line feed and carriage return as blanks, not as
// control characters.
bool is_blank(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+200B lies just past this range; as a format character it counts as control and is
      // removed by cleaning instead of separating words.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Every "other" category (Cc, Cf, Cs, Co, Cn), tab and line breaks excepted.
bool is_control(char32_t c) {
  // These three are in category Cc, so without this line cleaning would delete them and join
  // "a\nb" into "ab".
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  switch (category(c)) {
    case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF: case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_CN:
      return true;
    default:
      return false;
  }
}

// The CJK Unified Ideographs blocks and their extensions and compatibility
// blocks, as BERT's original code lists them (no Hangul, Hiragana or Katakana).
bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_punctuation(char32_t c) {
  // ASCII goes by range because characters such as $, +, < and ^ are symbols in Unicode, not
  // punctuation, and the category test would miss them.
  if (c < 0x80) return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  switch (category(c)) {
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

std::u32string strip_accents(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  utf8proc_int32_t parts[8];
  for (const char32_t c : text) {
    int last_boundclass = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), parts, 8,
                                                       UTF8PROC_DECOMPOSE, &last_boundclass);
    // A negative count is an error and one above 8 means the parts did not fit the buffer; either
    // way the character is kept undecomposed.
    if (n < 0 || n > 8) {
      out.push_back(c);
      continue;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
      const auto part = static_cast<char32_t>(parts[i]);
      // é splits into e and U+0301, and only e stays. The parts are not composed again, so a
      // Hangul syllable remains as separate jamo.
      if (category(part) != UTF8PROC_CATEGORY_MN) out.push_back(part);
    }
  }
  return out;
}

}  // namespace

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t code = 0;
    const utf8proc_ssize_t used =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
    // Advancing a single byte after an error keeps the loop moving and lets decoding resume at the
    // next valid character. The cut-off sequence E2 82 gives two U+FFFD.
    if (used <= 0) {
      out.push_back(kReplacement);
      ++at;
    } else {
      out.push_back(static_cast<char32_t>(code));
      at += static_cast<std::size_t>(used);
    }
  }
  return out;
}

std::u32string bert_normalize(std::u32string_view text, const BertNormalizerOptions& options) {
  std::u32string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (options.clean_text) {
      // The control test comes before the blank test, so vertical tab, form feed and U+0085 are
      // dropped here, although is_blank lists them.
      if (c == 0 || c == kReplacement || is_control(c)) continue;
      if (is_blank(c)) {
        out.push_back(U' ');
        continue;
      }
    }
    // The added spaces make each ideograph a word of its own later. Two in a row leave a double
    // space, which yields no empty word.
    if (options.handle_chinese_chars && is_cjk_ideograph(c)) {
      out.push_back(U' ');
      out.push_back(c);
      out.push_back(U' ');
      continue;
    }
    out.push_back(c);
  }
  if (options.strip_accents) out = strip_accents(out);
  if (options.lowercase) {
    for (char32_t& c : out) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  }
  return out;
}

std::vector<std::u32string> bert_pre_tokenize(std::u32string_view text) {
  std::vector<std::u32string> words;
  std::u32string word;
  const auto finish_word = [&] {
    // The empty test keeps runs of blanks from producing empty words; the clear is needed because
    // a moved-from string has an unspecified value.
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (const char32_t c : text) {
    if (is_blank(c)) {
      finish_word();
    } else if (is_punctuation(c)) {
      finish_word();
      words.emplace_back(1, c);
    } else {
      word.push_back(c);
    }
  }
  // The last word has no separator after it to end it.
  finish_word();
  return words;
}

}  // namespace quorvel::embeddings

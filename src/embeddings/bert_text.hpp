#pragma once
// The text steps of a BERT tokenizer before WordPiece, as the Hugging Face
// tokenizers library defines them for "BertNormalizer" and
// "BertPreTokenizer". Works on code points; not a general Unicode library.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::embeddings {

// The options of a "BertNormalizer" in tokenizer.json.
struct BertNormalizerOptions {
  bool clean_text = true;            // drop NUL, U+FFFD and control characters; blanks become spaces
  bool handle_chinese_chars = true;  // a space on each side of every CJK ideograph
  bool strip_accents = true;         // NFD, then combining marks (Mn) removed
  bool lowercase = true;             // Unicode lower case
};

// `text` as code points; bytes that are not UTF-8 become U+FFFD (which
// cleaning then drops).
std::u32string decode_utf8_lossy(std::string_view text);

// The normaliser's steps in the library's order: clean, CJK spacing,
// accents, lower case.
std::u32string bert_normalize(std::u32string_view text, const BertNormalizerOptions& options);

// Words split at blanks (dropped) and at punctuation (each punctuation
// character a word of its own): Unicode P* and every ASCII punctuation or
// symbol character, so "a_b:c" gives a, _, b, :, c.
std::vector<std::u32string> bert_pre_tokenize(std::u32string_view text);

}  // namespace quorvel::embeddings

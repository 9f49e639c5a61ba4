#pragma once
// What the runner takes from a model's tokenizer.json: a BERT normaliser, a
// BERT pre-tokeniser, a WordPiece vocabulary and the [CLS]/[SEP] template.
// Any other kind of component is refused, so a model whose tokenizer we do
// not reproduce fails at load instead of giving wrong vectors.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "embeddings/bert_text.hpp"
#include "embeddings/outcome.hpp"

namespace quorvel::embeddings {

struct TokenizerConfig {
  BertNormalizerOptions normalizer{};
  std::unordered_map<std::string, std::int64_t> vocab{};  // UTF-8 piece -> id
  std::int64_t unk_id = 0;
  std::string continuing_prefix = "##";
  std::size_t max_word_chars = 100;  // longer words become the unknown token
  std::int64_t cls_id = 0;
  std::int64_t sep_id = 0;
  std::int64_t pad_id = 0;
};

// Reads the text of a tokenizer.json. Fails with "tokenizer.json: ..." and
// the reason: a JSON error, or a component that is missing or not the one
// supported ("normalizer `Lowercase` is not supported (only BertNormalizer)").
Outcome<TokenizerConfig> read_tokenizer_json(std::string_view text);

}  // namespace quorvel::embeddings

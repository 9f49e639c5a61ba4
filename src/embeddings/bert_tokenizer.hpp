#pragma once
// A BERT tokenizer as a model's tokenizer.json describes it (see
// tokenizer_json.hpp): texts to padded batches of token ids with their
// attention mask. Not a general Hugging Face tokenizer: other components are
// refused at load.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "embeddings/outcome.hpp"
#include "embeddings/tokenizer_json.hpp"

namespace quorvel::embeddings {

// `rows` sequences of `columns` tokens each, row after row, as the model's
// int64 inputs take them. Sequences shorter than `columns` are padded with
// the pad id and mask 0.
struct TokenBatch {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<std::int64_t> input_ids{};
  std::vector<std::int64_t> attention_mask{};
  std::vector<std::int64_t> token_type_ids{};  // all 0: one sequence per row
};

class BertTokenizer {
 public:
  // `max_length` counts [CLS] and [SEP]; at least 2.
  BertTokenizer(TokenizerConfig config, std::size_t max_length);

  // Reads tokenizer.json at `path`. Fails with a text naming the file when it
  // cannot be read, or read_tokenizer_json's text.
  static Outcome<BertTokenizer> load(const std::filesystem::path& path, std::size_t max_length);

  // [CLS], the WordPiece ids of `text` cut to max_length - 2, [SEP].
  std::vector<std::int64_t> encode(std::string_view text) const;

  // encode() of every text, padded to the longest. Empty input gives an
  // empty batch.
  TokenBatch encode_batch(const std::vector<std::string>& texts) const;

 private:
  void append_word_ids(std::u32string_view word, std::vector<std::int64_t>& ids) const;

  TokenizerConfig config_;
  std::size_t max_length_;
};

}  // namespace quorvel::embeddings

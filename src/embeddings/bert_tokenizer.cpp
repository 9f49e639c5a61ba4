/*
 * Turns texts into the id sequences and padded batches a BERT model takes. Loading reads the
 * tokenizer file into a configuration that the const encoding methods then only read. Encoding one
 * text decodes, normalises and splits it, looks up each word's pieces in the vocabulary, and sets
 * the result between the start and end ids. A batch encodes its texts one by one and then lays
 * them out in flat arrays as wide as the longest.
 */
#include "embeddings/bert_tokenizer.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/unicode_text.hpp"

namespace quorvel::embeddings {
namespace {

// UTF-8 of `word` with the byte offset of each code point and of the end,
// so that pieces are cut at code-point boundaries.
std::string utf8_with_offsets(std::u32string_view word, std::vector<std::size_t>& offsets) {
  std::string bytes;
  offsets.clear();
  for (const char32_t c : word) {
    offsets.push_back(bytes.size());
    core::append_utf8(bytes, c);
  }
  // The extra end offset lets a piece reach the end of the word: "né" gives 0, 1, 3.
  offsets.push_back(bytes.size());
  return bytes;
}

}  // namespace

// The floor of 2 keeps max_length_ - 1 in encode from wrapping around and leaves room for the two
// special ids.
BertTokenizer::BertTokenizer(TokenizerConfig config, std::size_t max_length)
    : config_(std::move(config)), max_length_(std::max<std::size_t>(max_length, 2)) {}

Outcome<BertTokenizer> BertTokenizer::load(const std::filesystem::path& path, std::size_t max_length) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return Outcome<BertTokenizer>::failure("tokenizer file " + path.string() + " not found");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return Outcome<BertTokenizer>::failure("tokenizer file " + path.string() + " cannot be read");
  std::ostringstream text;
  text << file.rdbuf();
  if (!file && !file.eof()) {
    return Outcome<BertTokenizer>::failure("tokenizer file " + path.string() + " cannot be read");
  }
  auto config = read_tokenizer_json(text.view());
  if (!config.ok()) return Outcome<BertTokenizer>::failure(config.error());
  return Outcome<BertTokenizer>::success(BertTokenizer(std::move(config.value()), max_length));
}

// Greedy longest match from the left; pieces after the first carry the
// continuing prefix. A word with any part outside the vocabulary, or longer
// than the limit, is one unknown token.
void BertTokenizer::append_word_ids(std::u32string_view word, std::vector<std::int64_t>& ids) const {
  // The limit counts code points, not UTF-8 bytes.
  if (word.size() > config_.max_word_chars) {
    ids.push_back(config_.unk_id);
    return;
  }
  std::vector<std::size_t> offsets;
  const std::string bytes = utf8_with_offsets(word, offsets);
  // Marks where this word's ids begin, so that a failed match can take back just these.
  const std::size_t first = ids.size();
  std::string piece;
  std::size_t start = 0;
  while (start < word.size()) {
    // Tries the whole rest first and shortens it by one code point per miss. With "play" and
    // "##ing" in the vocabulary and "##" as prefix, "playing" matches at end 4, then "##ing" from
    // there.
    std::size_t end = word.size();
    bool found = false;
    while (end > start) {
      piece.assign(start == 0 ? std::string() : config_.continuing_prefix);
      piece.append(bytes, offsets[start], offsets[end] - offsets[start]);
      if (const auto hit = config_.vocab.find(piece); hit != config_.vocab.end()) {
        ids.push_back(hit->second);
        found = true;
        break;
      }
      --end;
    }
    if (!found) {
      // Pieces already matched are removed, so the word leaves one unknown id and no fragments.
      ids.resize(first);
      ids.push_back(config_.unk_id);
      return;
    }
    start = end;
  }
}

std::vector<std::int64_t> BertTokenizer::encode(std::string_view text) const {
  std::vector<std::int64_t> ids{config_.cls_id};
  const std::u32string normalized = bert_normalize(decode_utf8_lossy(text), config_.normalizer);
  for (const std::u32string& word : bert_pre_tokenize(normalized)) {
    append_word_ids(word, ids);
    // Later words could not fit, so they are not looked up. The last word may have overshot the
    // limit.
    if (ids.size() >= max_length_ - 1) break;
  }
  // Cuts an overshoot, possibly in the middle of a word, and leaves one place for the end id: with
  // max_length 8, at most 7 ids stay. The min keeps a short sequence from being lengthened with
  // zeros.
  ids.resize(std::min(ids.size(), max_length_ - 1));
  ids.push_back(config_.sep_id);
  return ids;
}

TokenBatch BertTokenizer::encode_batch(const std::vector<std::string>& texts) const {
  std::vector<std::vector<std::int64_t>> rows;
  rows.reserve(texts.size());
  std::size_t columns = 0;
  for (const std::string& text : texts) {
    rows.push_back(encode(text));
    columns = std::max(columns, rows.back().size());
  }
  TokenBatch batch{.rows = rows.size(), .columns = columns};
  // Filling with padding first means the loop below writes only real tokens; the rest of each row
  // keeps the pad id and mask 0.
  batch.input_ids.assign(rows.size() * columns, config_.pad_id);
  batch.attention_mask.assign(rows.size() * columns, 0);
  batch.token_type_ids.assign(rows.size() * columns, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Row r starts at r * columns: with 5 columns, row 2 begins at element 10.
    std::copy(rows[r].begin(), rows[r].end(), batch.input_ids.begin() + static_cast<std::ptrdiff_t>(r * columns));
    std::fill_n(batch.attention_mask.begin() + static_cast<std::ptrdiff_t>(r * columns), rows[r].size(), 1);
  }
  return batch;
}

}  // namespace quorvel::embeddings

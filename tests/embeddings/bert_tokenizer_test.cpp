/*
 * Checks the ids the tokenizer gives for BERT-style text, the padding of a batch, and the exact
 * messages for tokenizer.json components that are refused. Expected values are written as token
 * texts and turned into ids through the test model's own vocabulary, so no id number is fixed
 * here. The encoding tests share one parsed config, while the last test edits a fresh copy of the
 * JSON for each case and looks only at the error.
 */
#include "embeddings/bert_tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "embeddings/test_model.hpp"

namespace quorvel::embeddings {
namespace {

using testing::token_ids;

// max_length counts [CLS] and [SEP] too: with 512, at most 510 pieces of the text itself are kept.
BertTokenizer test_tokenizer(std::size_t max_length = 512) {
  return BertTokenizer(testing::test_tokenizer_config(), max_length);
}

TEST(BertTokenizer, EncodesLikeBert) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  // A hundred characters is the longest word still split into pieces: one "a" and then 99 "##a".
  // The last case, one character longer, must become a single [UNK], so the two pin the limit from
  // both sides.
  const std::string hundred(100, 'a');
  std::vector<std::string> hundred_pieces{"[CLS]", "a"};
  hundred_pieces.insert(hundred_pieces.end(), 99, "##a");
  hundred_pieces.push_back("[SEP]");
  const std::vector<Case> cases{
      {"", {"[CLS]", "[SEP]"}},
      {"Café NAÏVE", {"[CLS]", "cafe", "naive", "[SEP]"}},                 // accents, lower case
      {"中文table", {"[CLS]", "中", "文", "table", "[SEP]"}},               // CJK spacing
      {"customer_id:x", {"[CLS]", "customer", "_", "id", ":", "x", "[SEP]"}},
      {"search_document: public.orders", {"[CLS]", "search", "_", "document", ":", "public", ".", "orders", "[SEP]"}},
      {"Unable ordered orders", {"[CLS]", "un", "##able", "order", "##ed", "orders", "[SEP]"}},  // ##, longest match
      {"zebra tablez", {"[CLS]", "[UNK]", "[UNK]", "[SEP]"}},             // unknown piece: whole word unknown
      {"a\tkey\u00a0(x)\u0007", {"[CLS]", "a", "key", "(", "x", ")", "[SEP]"}},  // blanks, control dropped
      {hundred, hundred_pieces},
      {hundred + "a", {"[CLS]", "[UNK]", "[SEP]"}},                       // 101 characters
  };
  const BertTokenizer tokenizer = test_tokenizer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenizer.encode(c.text), token_ids(c.tokens));
  }
}

TEST(BertTokenizer, CutsAtMaxLengthWithSeparatorLast) {
  std::string text;
  // 600 one-token words overrun the limit of 512, so 90 of them must be dropped.
  for (int i = 0; i < 600; ++i) text += "x ";
  const std::vector<std::int64_t> ids = test_tokenizer().encode(text);
  std::vector<std::int64_t> expected = token_ids({"[CLS]"});
  const std::vector<std::int64_t> x = token_ids({"x"});
  // 510 words plus [CLS] and [SEP] make 512. A plain cut of the finished list would lose [SEP],
  // which the comparison would show.
  expected.insert(expected.end(), 510, x.front());
  expected.push_back(token_ids({"[SEP]"}).front());
  EXPECT_EQ(ids, expected);
}

TEST(BertTokenizer, PadsBatchToLongestWithMask) {
  const TokenBatch batch = test_tokenizer().encode_batch({"orders", "public.orders"});
  EXPECT_EQ(batch.rows, 2U);
  // "public.orders" has three pieces and two special tokens, five in all; "orders" has three in
  // all and gets two [PAD].
  EXPECT_EQ(batch.columns, 5U);
  std::vector<std::int64_t> ids = token_ids({"[CLS]", "orders", "[SEP]", "[PAD]", "[PAD]"});
  const std::vector<std::int64_t> second = token_ids({"[CLS]", "public", ".", "orders", "[SEP]"});
  // Rows lie one after the other in a flat list, so the second starts at index 5.
  ids.insert(ids.end(), second.begin(), second.end());
  EXPECT_EQ(batch.input_ids, ids);
  EXPECT_EQ(batch.attention_mask, (std::vector<std::int64_t>{1, 1, 1, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(batch.token_type_ids, std::vector<std::int64_t>(10, 0));
}

TEST(ReadTokenizerJson, RefusesComponentsItDoesNotReproduce) {
  struct Case {
    std::string pointer;
    // Nested braces holding a key and a value build a JSON object; nullptr builds a JSON null,
    // which must be reported as missing.
    nlohmann::json value;
    std::string error;
  };
  const std::vector<Case> cases{
      {"/normalizer", {{"type", "Lowercase"}},
       "tokenizer.json: normalizer `Lowercase` is not supported (only BertNormalizer)"},
      {"/normalizer", nullptr, "tokenizer.json: normalizer is missing (only BertNormalizer is supported)"},
      {"/pre_tokenizer", {{"type", "Metaspace"}},
       "tokenizer.json: pre_tokenizer `Metaspace` is not supported (only BertPreTokenizer)"},
      {"/model/type", "BPE", "tokenizer.json: model `BPE` is not supported (only WordPiece)"},
      {"/post_processor", {{"type", "RobertaProcessing"}},
       "tokenizer.json: post_processor `RobertaProcessing` is not supported (only TemplateProcessing or "
       "BertProcessing)"},
      {"/post_processor/single/0", {{"Sequence", {{"id", "A"}}}},
       "tokenizer.json: post_processor template is not [CLS] $A [SEP]"},
      {"/model/unk_token", "<unk>", "tokenizer.json: unk_token `<unk>` is not in the vocabulary"},
  };
  const auto original =
      nlohmann::json::parse(testing::read_file_text(testing::kTestModelSnapshot / "tokenizer.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    // Each case starts from the intact file, so it holds one change and its message cannot come
    // from an earlier case.
    nlohmann::json changed = original;
    changed[nlohmann::json::json_pointer(c.pointer)] = c.value;
    const auto read = read_tokenizer_json(changed.dump());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.error);
  }
  // Cut-off JSON must come back as an error too. Only the prefix is compared, so the wording after
  // it is free to change.
  const auto broken = read_tokenizer_json("{\"model\": ");
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error(), ::testing::StartsWith("tokenizer.json: "));
}

}  // namespace
}  // namespace quorvel::embeddings

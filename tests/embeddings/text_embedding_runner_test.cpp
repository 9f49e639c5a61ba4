/*
 * Loads the runner on the test model and compares its vectors with histograms worked out from
 * token texts, then checks the error text for each part of the model that can be absent or
 * damaged. Tests that remove or overwrite files first copy the whole cache to a temporary folder,
 * because the other tests read the shared one. Loading and embedding return results, so each test
 * asserts success before it takes the value.
 */
#include "embeddings/text_embedding_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "embeddings/test_model.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::embeddings {
namespace {

// The default is the shared cache, which must stay unchanged; a test that alters files passes the
// path of its copy.
RunnerSettings test_settings(const std::filesystem::path& cache = testing::kTestModelCache) {
  return RunnerSettings{.cache_dir = cache, .intra_op_threads = 1, .inter_op_threads = 1};
}

// What the identity model must give for a text of these tokens: the
// histogram of their ids over the vocabulary, scaled to unit length.
std::vector<float> normalized_histogram(const std::vector<std::string>& tokens) {
  // One slot per vocabulary entry, indexed by id, so the ids must run below the vocabulary's size.
  std::vector<double> counts(testing::test_tokenizer_config().vocab.size(), 0.0);
  for (const std::int64_t id : testing::token_ids(tokens)) counts[static_cast<std::size_t>(id)] += 1.0;
  double norm = 0.0;
  // For "[CLS] orders [SEP]" the sum is 3 and each of the three slots becomes 1/sqrt(3), about
  // 0.577. With six single tokens and "orders" twice it is 6 + 4 = 10, giving 0.316 for the single
  // ones and 0.632 for "orders".
  for (const double c : counts) norm += c * c;
  std::vector<float> vector;
  for (const double c : counts) vector.push_back(static_cast<float>(c / std::sqrt(norm)));
  return vector;
}

MATCHER_P(VectorsNear, expected, "") {
  // Sizes are compared before elements, since the loops index both sides by the size of arg.
  if (arg.size() != expected.size()) return false;
  for (std::size_t r = 0; r < arg.size(); ++r) {
    if (arg[r].size() != expected[r].size()) return false;
    for (std::size_t i = 0; i < arg[r].size(); ++i) {
      // The tolerance is absolute and per element; it leaves room for float rounding between the
      // model's arithmetic and the doubles used above.
      if (std::fabs(arg[r][i] - expected[r][i]) > 1e-6F) {
        *result_listener << "row " << r << " element " << i << " is " << arg[r][i];
        return false;
      }
    }
  }
  return true;
}

// Rows of different lengths in one batch: a vector that counted padding,
// missed [CLS]/[SEP], took another row's tokens or was not normalised
// differs from the histogram.
TEST(TextEmbeddingRunner, PoolsTheTokensTheMaskKeeps) {
  auto runner = TextEmbeddingRunner::load(test_settings());
  ASSERT_TRUE(runner.ok()) << runner.error();
  const auto vectors =
      runner.value().embed({"customer_id: Café", "orders", "中文 unable orders ORDERS", "zebra"});
  ASSERT_TRUE(vectors.ok()) << vectors.error();
  // The rows have 7, 3, 8 and 3 tokens, so all but the third are shorter than the longest.
  // "orders" and "ORDERS" fall on the same id and count twice.
  const Embeddings expected{
      normalized_histogram({"[CLS]", "customer", "_", "id", ":", "cafe", "[SEP]"}),
      normalized_histogram({"[CLS]", "orders", "[SEP]"}),
      normalized_histogram({"[CLS]", "中", "文", "un", "##able", "orders", "orders", "[SEP]"}),
      normalized_histogram({"[CLS]", "[UNK]", "[SEP]"}),
  };
  EXPECT_THAT(vectors.value(), VectorsNear(expected));
}

TEST(TextEmbeddingRunner, EmptyListGivesNoVectors) {
  auto runner = TextEmbeddingRunner::load(test_settings());
  ASSERT_TRUE(runner.ok()) << runner.error();
  // No texts is a success with no rows, not an error.
  const auto vectors = runner.value().embed({});
  ASSERT_TRUE(vectors.ok());
  EXPECT_TRUE(vectors.value().empty());
}

// Files are removed one after another and not put back, so each later check also pins the order of
// the search: the revision file is reported before the model file, and the model file before the
// tokenizer.
TEST(TextEmbeddingRunner, NamesWhatIsMissing) {
  testing::TempDir temp;
  const std::filesystem::path cache = temp.path() / "models";
  std::filesystem::copy(testing::kTestModelCache, cache, std::filesystem::copy_options::recursive);
  const std::filesystem::path model_dir = cache / "models--nomic-ai--nomic-embed-text-v1.5";
  const std::filesystem::path snapshot = model_dir / "snapshots/e9b6763023c676ca8431644204f50c2b100d9aab";

  RunnerSettings no_library = test_settings(cache);
  no_library.library_path = temp.path() / "libonnxruntime.so.1";
  EXPECT_EQ(TextEmbeddingRunner::load(no_library).error(),
            "ONNX Runtime library " + (temp.path() / "libonnxruntime.so.1").string() + " not found");

  std::filesystem::remove(snapshot / "tokenizer.json");
  EXPECT_EQ(TextEmbeddingRunner::load(test_settings(cache)).error(),
            "tokenizer file " + (snapshot / "tokenizer.json").string() + " not found");

  std::filesystem::remove(snapshot / "onnx/model_quantized.onnx");
  EXPECT_EQ(TextEmbeddingRunner::load(test_settings(cache)).error(),
            "model file " + (snapshot / "onnx/model_quantized.onnx").string() + " not found");

  // The revision must be refused when it is a path that leads out of the snapshots folder, even
  // though the file itself exists.
  testing::write_file_text(model_dir / "refs/main", "../../elsewhere\n");
  EXPECT_EQ(TextEmbeddingRunner::load(test_settings(cache)).error(),
            "model revision file " + (model_dir / "refs/main").string() + " does not name a snapshot");

  std::filesystem::remove(model_dir / "refs/main");
  EXPECT_EQ(TextEmbeddingRunner::load(test_settings(cache)).error(),
            "model revision file " + (model_dir / "refs/main").string() + " not found");

  // The folder "empty" is not created, and the message must name the model's folder inside it
  // rather than the cache.
  EXPECT_EQ(TextEmbeddingRunner::load(test_settings(temp.path() / "empty")).error(),
            "model folder " + (temp.path() / "empty/models--nomic-ai--nomic-embed-text-v1.5").string() +
                " not found");
}

TEST(TextEmbeddingRunner, ReportsACorruptModelAsText) {
  testing::TempDir temp;
  const std::filesystem::path cache = temp.path() / "models";
  std::filesystem::copy(testing::kTestModelCache, cache, std::filesystem::copy_options::recursive);
  const std::filesystem::path model = cache /
      "models--nomic-ai--nomic-embed-text-v1.5/snapshots/e9b6763023c676ca8431644204f50c2b100d9aab/onnx/"
      "model_quantized.onnx";
  // The file still exists, so the "not found" check passes and the failure comes from reading the
  // model. It must arrive as an error result; an exception would fail the test.
  testing::write_file_text(model, "not a model");
  const auto runner = TextEmbeddingRunner::load(test_settings(cache));
  ASSERT_FALSE(runner.ok());
  EXPECT_THAT(runner.error(), ::testing::StartsWith("model " + model.string() + ": "));
}

}  // namespace
}  // namespace quorvel::embeddings

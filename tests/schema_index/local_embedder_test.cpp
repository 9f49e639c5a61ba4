/*
 * Checks the embedder's batching, prefixing, error texts and loading against the slot in a
 * SchemaIndexState. Tests that need a model put a fake one into that slot and read the runner
 * calls back from a record they share with it; the others start with an empty slot and show when a
 * load is attempted or avoided.
 */
#include "schema_index/local_embedder.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "fakes/fake_embedding_model.hpp"
#include "schema_index/model_cache.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema_index {
namespace {

using testing::FakeEmbeddingModel;
using testing::FakeEmbeddingRecord;

// Each test has a state of its own, with an empty slot and no shipped model.
class LocalEmbedderTest : public ::testing::Test {
 protected:
  // The lock lives in a temporary and ends with this statement; the test can then call functions
  // that take the embedder lock themselves.
  void install_fake() { lock_embedder(state).slot.model = std::make_unique<FakeEmbeddingModel>(record); }

  // Any other exception type passes through and fails the test, as does a call that returns
  // normally.
  std::string store_error_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.kind(), core::AppErrorKind::kStore);
      return error.text();
    }
    ADD_FAILURE() << "no error";
    return "";
  }

  testing::TempDir dir;
  std::shared_ptr<FakeEmbeddingRecord> record = std::make_shared<FakeEmbeddingRecord>();
  SchemaIndexState state;
};

TEST_F(LocalEmbedderTest, NineTextsMakeThreeRunnerCallsInOrderEachPrefixed) {
  install_fake();
  std::vector<std::string> texts;
  for (int i = 0; i < 9; ++i) texts.push_back("t" + std::to_string(i));
  const std::vector<std::vector<float>> vectors = embed_documents(state, dir.path(), texts);

  ASSERT_EQ(record->calls.size(), 3u);
  EXPECT_EQ(record->calls[0], (std::vector<std::string>{"search_document: t0", "search_document: t1",
                                                         "search_document: t2", "search_document: t3"}));
  EXPECT_EQ(record->calls[1], (std::vector<std::string>{"search_document: t4", "search_document: t5",
                                                         "search_document: t6", "search_document: t7"}));
  EXPECT_EQ(record->calls[2], std::vector<std::string>{"search_document: t8"});
  ASSERT_EQ(vectors.size(), 9u);
  // Vector i must hold the single value i, which shows that the results of the calls of 4, 4 and 1
  // texts are joined in input order.
  for (std::size_t i = 0; i < vectors.size(); ++i) EXPECT_EQ(vectors[i], std::vector<float>{float(i)});
}

TEST_F(LocalEmbedderTest, NoTextsNeedNoModel) {
  EXPECT_TRUE(embed_documents(state, dir.path() / "models", {}).empty());
  EXPECT_FALSE(embedder_is_loaded(state));
}

TEST_F(LocalEmbedderTest, ARunnerFailureEndsTheWholeCall) {
  install_fake();
  record->fail_call = 1;
  // Five texts need two runner calls, of four and one; a failure in either gives an error and no
  // partial list of vectors.
  EXPECT_EQ(store_error_of([&] { embed_documents(state, dir.path(), {"a", "b", "c", "d", "e"}); }),
            "Embedding failed: fake runner failure");
}

// The real runner, with nothing in the cache to load: the loader's text
// comes through and the slot stays empty, so a later call tries again.
TEST_F(LocalEmbedderTest, AFailedLoadReportsTheRunnersTextAndLeavesTheSlotEmpty) {
  const std::filesystem::path cache = dir.path() / "profile/models";
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string error = store_error_of([&] { ensure_embedder_loaded(state, cache); });
    EXPECT_TRUE(error.starts_with("Failed to load embedding model: ")) << error;
    EXPECT_GT(error.size(), std::string_view("Failed to load embedding model: ").size());
    EXPECT_FALSE(embedder_is_loaded(state));
  }
  // The cache folder is created before the load, so it exists even though both attempts failed.
  EXPECT_TRUE(std::filesystem::is_directory(cache));
}

TEST_F(LocalEmbedderTest, ALoadedModelIsKeptWithoutLookingAtTheCache) {
  install_fake();
  // With a model in the slot the call returns before it creates the cache folder, which a real
  // load attempt would do.
  ensure_embedder_loaded(state, dir.path() / "no/such/cache");
  EXPECT_TRUE(embedder_is_loaded(state));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

}  // namespace
}  // namespace quorvel::schema_index

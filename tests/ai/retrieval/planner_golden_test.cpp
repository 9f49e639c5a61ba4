/*
 * Plans stored requests from end to end and compares the serialized plan and its context with
 * stored texts, so a change in ranking or wording shows up as a text difference. The single test
 * walks the golden folder and calls the fixture's plan method once for each request file. Each
 * call builds its own state and index, so nothing held in memory passes from one case to the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/retrieval/planner.hpp"
#include "core/json.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/local_embedder.hpp"
#include "support/file_text.hpp"
#include "support/retrieval_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ai::retrieval {
namespace {

namespace fs = std::filesystem;

// Each golden/<name>.request.json is planned against the fixture index and
// compared byte for byte with golden/<name>.plan.json (retrievalMs set to 0)
// and golden/<name>.context.txt, texts reviewed line by line. Names starting
// with "semantic_" run with the test embedding model loaded and every table
// embedded. QUORVEL_WRITE_GOLDEN=1 writes the outputs instead (for review).
class PlannerGolden : public ::testing::Test {
 protected:
  RetrievalPlan plan(const std::string& name, const RetrieveContextRequest& request) {
    schema_index::SchemaIndexState state;
    schema_index::SchemaRagIndex index = testing::retrieval_fixture_index();
    if (name.starts_with("semantic_")) {
      // The model has to be in the slot before embed_documents uses it.
      schema_index::lock_embedder(state).slot.model =
          schema_index::load_embedding_model(QUORVEL_EMBEDDING_TEST_MODEL_DIR);
      std::vector<std::string> documents;
      for (const auto& [key, entry] : index.tables) documents.push_back(entry.document);
      const auto vectors = schema_index::embed_documents(state, profile.path() / "models", documents);
      // Vectors are matched to tables by position, so both loops must walk index.tables in the
      // same order with no insertion between them.
      std::size_t i = 0;
      for (auto& [key, entry] : index.tables) entry.embedding = schema_index::StoredVector{vectors[i++]};
      index.embedding_ready = true;
    }
    // Saved after the vectors are set, so the stored index and the one passed to the planner
    // agree.
    testing::write_retrieval_fixture(state, profile.path(), index);
    RetrievalPlan result = plan_retrieval(state, profile.path(), index, request, RetrievalOptions{});
    result.retrieval_ms = 0;
    return result;
  }

  testing::TempDir profile;
};

TEST_F(PlannerGolden, MatchesTheReviewedPlans) {
  const fs::path folder = QUORVEL_RETRIEVAL_GOLDEN_DIR;
  // Presence alone switches writing on; even an empty value or 0 counts.
  const bool write = std::getenv("QUORVEL_WRITE_GOLDEN") != nullptr;
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    // Plan and context files share the folder and are skipped here, including those written during
    // the walk.
    if (!file.ends_with(".request.json")) continue;
    const std::string name = file.substr(0, file.size() - std::string_view(".request.json").size());
    SCOPED_TRACE(name);
    const auto request = core::read_json_text<RetrieveContextRequest>(testing::read_file_text(entry.path()));
    const RetrievalPlan result = plan(name, request);
    const std::string plan_json = core::to_json_text(result) + "\n";
    if (write) {
      testing::write_file_text(folder / (name + ".plan.json"), plan_json);
      testing::write_file_text(folder / (name + ".context.txt"), result.context + "\n");
    }
    EXPECT_EQ(plan_json, testing::read_file_text(folder / (name + ".plan.json")));
    EXPECT_EQ(result.context + "\n", testing::read_file_text(folder / (name + ".context.txt")));
    ++compared;
  }
  // Guards against a wrong or empty folder, where the loop would compare nothing and pass. Adding
  // or removing a request file means changing this number.
  EXPECT_EQ(compared, 11U);
}

}  // namespace
}  // namespace quorvel::ai::retrieval

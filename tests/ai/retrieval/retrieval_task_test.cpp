/*
 * Checks the task that answers a context request from a saved index, with its plan cache, its
 * query embedding and the prepared words kept beside the index. The key tests compare strings
 * directly, while the fixture tests save an index in a temporary profile and run requests against
 * it. Time comes from a clock value the tests move by hand, so expiry is checked to the nanosecond
 * without waiting. State lasts for one test, and successive runs within it share the cache.
 */
#include "ai/retrieval/retrieval_task.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "fakes/fake_embedding_model.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_store.hpp"
#include "support/retrieval_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ai::retrieval {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

RetrieveContextRequest request(std::string query) {
  return RetrieveContextRequest{.connection_id = std::string(testing::kRetrievalFixtureConnection),
                                .query = std::move(query)};
}

// Returns the message of an AppError, or "no error" when nothing is thrown, so a missing failure
// shows up as a text difference. Other exceptions pass through and fail the test.
std::string store_error(const std::function<void()>& run) {
  try {
    run();
  } catch (const core::AppError& error) {
    return error.what();
  }
  return "no error";
}

TEST(RetrievalCacheKey, Parts) {
  RetrieveContextRequest bare{.connection_id = "c", .query = "q "};
  // Each text is written as its length, a colon and the text, and each list as its count, a # and
  // its items. The question "q " is 2 long because it is not trimmed; the zeros stand for the
  // empty history, SQL context, schemas, intent and tables.
  EXPECT_EQ(retrieval_cache_key(bare, "ix"), "1:c2:ix2:q 0#0:0#0:0#");
  RetrieveContextRequest full{.connection_id = "c", .query = "q", .history = {"a", "b"}, .sql_context = "  SELECT 1\n",
                              .focus_tables = {"t2", "t1"}, .focus_schemas = {"s2", "S1"},
                              .query_intent = " Explain "};
  // SQL context and intent are trimmed, so "  SELECT 1\n" has length 8. Focus schemas and tables
  // are sorted, so their order does not matter, while history keeps its own order.
  EXPECT_EQ(retrieval_cache_key(full, "ix"), "1:c2:ix1:q2#1:a1:b8:SELECT 12#2:S12:s27:Explain2#2:t12:t2");
  RetrieveContextRequest reordered = full;
  reordered.focus_schemas = {"S1", "s2"};
  reordered.sql_context = "SELECT 1";
  EXPECT_EQ(retrieval_cache_key(reordered, "ix"), retrieval_cache_key(full, "ix"));
  RetrieveContextRequest other_focus = full;
  other_focus.focus_tables = {"t3"};
  EXPECT_NE(retrieval_cache_key(other_focus, "ix"), retrieval_cache_key(full, "ix"));
  schema_index::SchemaRagIndex index = testing::retrieval_fixture_index();
  EXPECT_EQ(retrieval_index_key(index), "2026-12-01T10:00:00+00:00|12|false|all-cols-v2");
}

// Each pair would give the same key if parts were simply joined by a separator. The length
// prefixes keep them apart: the question "q|a" starts as 3:q|a, whereas "q" with history "a" gives
// 1:q and then 1#1:a.
TEST(RetrievalCacheKey, TextsHoldingTheSeparatorsNeverMeetAnotherRequest) {
  struct Case {
    std::string name;
    RetrieveContextRequest one;
    RetrieveContextRequest other;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a bar in the question", {.connection_id = "c", .query = "q|a"},
            {.connection_id = "c", .query = "q", .history = {"a"}}},
           {"a bar in the connection id", {.connection_id = "c|ix", .query = "q"},
            {.connection_id = "c", .query = "ix|q"}},
           {"a line break in one history entry", {.connection_id = "c", .query = "q", .history = {"a\nb"}},
            {.connection_id = "c", .query = "q", .history = {"a", "b"}}},
           {"a comma in a focus table", {.connection_id = "c", .query = "q", .focus_tables = {"a,b"}},
            {.connection_id = "c", .query = "q", .focus_tables = {"a", "b"}}},
           {"a bar in the SQL context", {.connection_id = "c", .query = "q", .sql_context = "x|y"},
            {.connection_id = "c", .query = "q", .sql_context = "x", .focus_schemas = {"y"}}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(retrieval_cache_key(c.one, "ix"), retrieval_cache_key(c.other, "ix"));
  }
}

TEST(RetrievalPending, OnlyIndexedIndexableTablesWithoutDescription) {
  schema_index::SchemaRagIndex index = testing::retrieval_fixture_index();
  // A description made of a space and a no-break space counts as missing.
  index.tables["ventas.productos"].enrichment->description = " \u00a0";
  EXPECT_EQ(pending_enrichment_tables({"ventas.clientes", "ventas.productos", "crm.customer", "crm.refresh_stats",
                                       "crm.missing", "crm.customer"},
                                      index),
            (std::vector<std::string>{"ventas.productos", "crm.customer", "crm.customer"}));
}

// Starts each test with a saved index without vectors and an empty state. The clock is read
// through a lambda, so changing now takes effect in the next run.
class RetrievalTask : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_retrieval_fixture(state, profile.path(), testing::retrieval_fixture_index()); }

  RetrievalPlan run(const RetrieveContextRequest& r) {
    return retrieve_context_task(state, profile.path(), r, [this] { return now; });
  }

  // A two-value vector on every table and the fake model in the slot.
  std::shared_ptr<quorvel::testing::FakeEmbeddingRecord> embed_with_fake_model() {
    schema_index::SchemaRagIndex index = testing::retrieval_fixture_index();
    for (auto& [key, entry] : index.tables) entry.embedding = schema_index::StoredVector{{1.0F, 0.5F}};
    index.embedding_ready = true;
    // Replaces the index saved by SetUp, so that the task loads the one with vectors.
    testing::write_retrieval_fixture(state, profile.path(), index);
    auto record = std::make_shared<quorvel::testing::FakeEmbeddingRecord>();
    // The slot owns the model, while the record is shared, so the test can set a failure and read
    // the calls after handing the model over.
    schema_index::lock_embedder(state).slot.model = std::make_unique<quorvel::testing::FakeEmbeddingModel>(record);
    return record;
  }

  schema_index::SchemaIndexState state;
  testing::TempDir profile;
  Clock::time_point now{seconds(1000)};
};

TEST_F(RetrievalTask, AnswersFromTheCacheForFortyFiveSeconds) {
  const RetrievalPlan first = run(request("total de ventas por ciudad de los clientes"));
  EXPECT_FALSE(first.strategy.ends_with("+cache"));
  ASSERT_FALSE(first.seed_tables.empty());
  // Exactly 45 seconds is still a hit. One nanosecond later is a miss, which also shows that the
  // hit did not extend the entry's life.
  now += seconds(45);
  const RetrievalPlan hit = run(request("total de ventas por ciudad de los clientes"));
  EXPECT_EQ(hit.strategy, first.strategy + "+cache");
  EXPECT_EQ(hit.context, first.context);
  EXPECT_EQ(hit.tables, first.tables);
  EXPECT_EQ(hit.estimated_tokens, first.estimated_tokens);
  EXPECT_EQ(hit.retrieval_ms, 0U);
  // A cached answer keeps the context, tables, token estimate and pending tables, but drops the
  // seeds and the graph.
  EXPECT_TRUE(hit.seed_tables.empty());
  EXPECT_TRUE(hit.graph.empty());
  EXPECT_EQ(hit.pending_tables, first.pending_tables);
  now += nanoseconds(1);
  const RetrievalPlan miss = run(request("total de ventas por ciudad de los clientes"));
  EXPECT_EQ(miss.strategy, first.strategy);
  EXPECT_EQ(miss.seed_tables, first.seed_tables);
  // The new plan replaced the expired one under the same key instead of adding a second entry.
  EXPECT_EQ(schema_index::lock_retrieval_cache(state).map.size(), 1U);
}

TEST_F(RetrievalTask, KeepsSixtyFourEntriesDroppingTheOldest) {
  for (int i = 0; i < 65; ++i) {
    // Gives every entry its own time, so one is clearly the oldest. All 65 fall far inside the 45
    // seconds, so the count shrinks because of the size limit and not through expiry.
    now += nanoseconds(1);
    run(request("pedidos " + std::to_string(i)));
  }
  schema_index::RetrievalCacheGuard cache = schema_index::lock_retrieval_cache(state);
  EXPECT_EQ(cache.map.size(), 64U);
  const bool first_left = std::none_of(cache.map.begin(), cache.map.end(), [](const auto& entry) {
    return entry.first.find("|pedidos 0|") != std::string::npos;
  });
  EXPECT_TRUE(first_left);
}

TEST_F(RetrievalTask, FailingModelIsReportedAndNothingIsCached) {
  const auto record = embed_with_fake_model();
  // Makes the first call to the model fail. The call is still recorded, so the text sent can be
  // checked below: a search_query prefix, the question, and the question again on a second line.
  record->fail_call = 0;
  EXPECT_EQ(store_error([&] { run(request("compradores de Madrid")); }),
            "Store error: Query embedding failed: fake runner failure");
  EXPECT_TRUE(schema_index::lock_retrieval_cache(state).map.empty());
  ASSERT_EQ(record->calls.size(), 1U);
  EXPECT_EQ(record->calls[0], (std::vector<std::string>{"search_query: compradores de Madrid\ncompradores de Madrid"}));
}

// Tables without a hit fall back to views and routines, which compare the
// same question: it is embedded once, not once a kind.
TEST_F(RetrievalTask, TheQuestionIsEmbeddedOnceForEveryKind) {
  const auto record = embed_with_fake_model();
  const RetrievalPlan plan = run(request("compradores de Madrid"));
  EXPECT_TRUE(plan.embedder_warmed);
  EXPECT_EQ(record->calls.size(), 1U);  // its one-value vector is no hit for any kind
}

// Every question asked of the cached index uses one table of prepared
// words; a saved index gets a table of its own and the old one is dropped.
TEST_F(RetrievalTask, PreparedWordsGoWithTheCachedIndex) {
  const std::string connection(testing::kRetrievalFixtureConnection);
  // Loads through the state, so it asks with the same index object the task uses. Comparing the
  // returned pointers then shows whether the table of words was kept or replaced.
  auto words_of_cached_index = [&] {
    return prepared_words_for_index(state, profile.path(), connection,
                                    schema_index::load_schema_index(state, profile.path(), connection));
  };
  run(request("total de ventas por ciudad de los clientes"));
  std::shared_ptr<PreparedWords> first = words_of_cached_index();
  const std::size_t prepared = first->size();
  EXPECT_GT(prepared, 0U);
  run(request("pedidos de Madrid"));
  EXPECT_EQ(words_of_cached_index(), first);
  // Not strictly greater, since a second question may need no words beyond those already prepared.
  EXPECT_GE(first->size(), prepared);

  // Equal content in another object gets a table of its own: the identity of the index decides,
  // not what it holds.
  const schema_index::SharedIndex uncached =
      std::make_shared<schema_index::SchemaRagIndex>(testing::retrieval_fixture_index());
  EXPECT_NE(prepared_words_for_index(state, profile.path(), connection, uncached), first);

  testing::write_retrieval_fixture(state, profile.path(), testing::retrieval_fixture_index());
  const std::weak_ptr<PreparedWords> replaced = first;
  // The test must let go of its own pointer first; after that the weak pointer expires only if the
  // state has dropped the old table as well.
  first.reset();
  EXPECT_TRUE(replaced.expired());
  const std::shared_ptr<PreparedWords> second = words_of_cached_index();
  EXPECT_EQ(second->size(), 0U);
  EXPECT_EQ(words_of_cached_index(), second);
}

TEST_F(RetrievalTask, MissingIndexIsNotReady) {
  EXPECT_EQ(store_error([&] { run(RetrieveContextRequest{.connection_id = "other", .query = "x"}); }),
            "Store error: Schema RAG index not ready. Connect and wait for indexing.");
  // The failure leaves no entry behind, so a later request is not answered from it once an index
  // exists.
  EXPECT_TRUE(schema_index::lock_retrieval_cache(state).map.empty());
}

}  // namespace
}  // namespace quorvel::ai::retrieval

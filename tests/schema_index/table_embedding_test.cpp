#include "schema_index/table_embedding.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "fakes/fake_embedding_model.hpp"
#include "schema_index/index_build.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/local_embedder.hpp"
#include "schema_index/table_document.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema_index {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace table_embedding_test {

namespace fs = std::filesystem;
using testing::FakeEmbeddingModel;
using testing::FakeEmbeddingRecord;

db::ColumnInfo column(std::string name, bool pk = false) {
  return db::ColumnInfo{.name = std::move(name), .data_type = "int", .is_primary_key = pk};
}

TableMetadata table(std::string schema, std::string name, std::vector<db::ColumnInfo> columns) {
  return TableMetadata{.schema = std::move(schema), .name = std::move(name), .table_type = "BASE TABLE",
                       .columns = std::move(columns)};
}

class TableEmbedding : public ::testing::Test {
 protected:
  void SetUp() override { lock_embedder(state).slot.model = std::make_unique<FakeEmbeddingModel>(record); }

  void build(std::vector<TableMetadata> tables) {
    build_schema_index(state, dir.path(),
                       SchemaMetadataPayload{.connection_id = "c1", .db_type = "postgresql", .database = "d",
                                             .tables = std::move(tables)});
  }
  SharedIndex stored() { return load_schema_index(state, dir.path(), "c1"); }
  fs::path index_file() const { return dir.path() / "schema-rag/c1/index.json"; }
  std::vector<std::string> embedded_keys() {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : stored()->tables) {
      if (entry.embedding) keys.push_back(key);
    }
    return keys;
  }
  void enrich(const std::string& key) {
    SchemaRagIndex index = take_or_clone_schema_index(stored());
    index.tables.at(key).enrichment = TableEnrichment{.description = "known"};
    save_schema_index(state, dir.path(), index);
  }

  testing::TempDir dir;
  std::shared_ptr<FakeEmbeddingRecord> record = std::make_shared<FakeEmbeddingRecord>();
  SchemaIndexState state;
};

TEST(TablesPerEmbedCall, FollowsTheLimit) {
  const std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>> cases = {
      {std::nullopt, 4}, {0, 1}, {1, 1}, {7, 7}, {8, 8}, {100, 8}};
  for (const auto& [limit, count] : cases) {
    SCOPED_TRACE(limit ? std::to_string(*limit) : "none");
    EXPECT_EQ(tables_per_embed_call(limit), count);
  }
}

TEST_F(TableEmbedding, EnrichedTablesComeFirstThenKeysInByteOrder) {
  build({table("public", "orders", {column("id", true)}), table("public", "accounts", {column("id", true)}),
         table("audit", "log", {column("id", true)})});
  enrich("public.orders");
  EXPECT_EQ(embedding_candidates(*stored(), 8),
            (std::vector<std::string>{"public.orders", "audit.log", "public.accounts"}));
  EXPECT_EQ(embedding_candidates(*stored(), 2), (std::vector<std::string>{"public.orders", "audit.log"}));
}

TEST_F(TableEmbedding, RepeatedCallsEmbedTheirShareWithColumnVectorsAndEndReady) {
  std::vector<TableMetadata> tables;
  for (char c = 'a'; c <= 'n'; ++c) tables.push_back(table("s", std::string(1, c), {column("id", true), column("v")}));
  build(tables);
  enrich("s.m");
  const std::vector<std::pair<std::optional<std::uint64_t>, std::vector<std::string>>> calls = {
      {std::nullopt, {"s.a", "s.b", "s.c", "s.m"}},
      {0, {"s.a", "s.b", "s.c", "s.d", "s.m"}},
      {1, {"s.a", "s.b", "s.c", "s.d", "s.e", "s.m"}},
      {100, {"s.a", "s.b", "s.c", "s.d", "s.e", "s.f", "s.g", "s.h", "s.i", "s.j", "s.k", "s.l", "s.m", "s.n"}}};
  SchemaIndexStatus status;
  for (const auto& [limit, keys] : calls) {
    status = embed_tables_task(state, dir.path(), "c1", tables_per_embed_call(limit));
    EXPECT_EQ(embedded_keys(), keys);
    EXPECT_EQ(status.embedded_count, keys.size());
  }
  EXPECT_TRUE(status.embedding_ready);
  EXPECT_TRUE(stored()->embedding_ready);
  // Only the key column is listed by the document, so only it has a vector;
  // the first call embedded s.m's document, then its column text.
  const TableIndexEntry& m = stored()->tables.at("s.m");
  EXPECT_EQ(m.column_embeddings.size(), 1u);
  EXPECT_TRUE(m.column_embeddings.contains("id"));
  ASSERT_GE(record->calls.size(), 2u);
  EXPECT_EQ(record->calls[0][0], "search_document: " + m.document);
  EXPECT_EQ(record->calls[1], std::vector<std::string>{"search_document: m id PK"});
}

// A change saved while the vectors are computed is kept; the changed table
// gets no vector for its old document and stays a candidate. The change is
// made as every writer makes it (under the writer lock), from inside the
// runner call, where the embedding holds no lock on the index.
TEST_F(TableEmbedding, AChangeSavedDuringTheRunnerCallIsKept) {
  build({table("s", "a", {column("id", true)}), table("s", "b", {column("id", true)})});
  record->hook_call = 0;
  record->hook = [&] {
    const IndexWriterLock writer = lock_index_writer(state, dir.path(), "c1");
    SchemaRagIndex index = take_or_clone_schema_index(stored());
    TableIndexEntry& b = index.tables.at("s.b");
    b.columns = {column("code", true)};
    b.document = build_entry_document(b, nullptr);
    save_schema_index(state, dir.path(), index);
  };
  embed_tables_task(state, dir.path(), "c1", 4);
  const SharedIndex index = stored();
  EXPECT_TRUE(index->tables.at("s.a").embedding.has_value());
  EXPECT_FALSE(index->tables.at("s.b").embedding.has_value());
  EXPECT_EQ(index->tables.at("s.b").columns.at(0).name, "code");
  EXPECT_EQ(embedding_candidates(*index, 8), std::vector<std::string>{"s.b"});
}

TEST_F(TableEmbedding, ARunnerFailureHalfWayLeavesTheFileByteForByte) {
  std::vector<TableMetadata> tables;
  for (char c = 'a'; c <= 'h'; ++c) tables.push_back(table("s", std::string(1, c), {column("id", true)}));
  build(tables);
  const std::string before = testing::read_file_text(index_file());
  record->fail_call = 4;  // two document calls, then the third table's columns
  try {
    embed_tables_task(state, dir.path(), "c1", 8);
    ADD_FAILURE() << "the runner failure should end the call";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "Embedding failed: fake runner failure");
  }
  EXPECT_EQ(testing::read_file_text(index_file()), before);
}

TEST_F(TableEmbedding, WithNothingLeftOnlyTheReadyFlagIsSaved) {
  build({table("s", "a", {column("id", true)})});
  embed_tables_task(state, dir.path(), "c1", 8);
  SchemaRagIndex index = take_or_clone_schema_index(stored());
  index.embedding_ready = false;
  save_schema_index(state, dir.path(), index);
  const std::size_t runner_calls = record->calls.size();

  const SchemaIndexStatus status = embed_tables_task(state, dir.path(), "c1", 8);
  EXPECT_TRUE(status.embedding_ready);
  EXPECT_TRUE(stored()->embedding_ready);
  EXPECT_EQ(stored()->indexed_at, index.indexed_at);
  EXPECT_EQ(record->calls.size(), runner_calls);
}

TEST_F(TableEmbedding, WithoutAnIndexNothingIsWritten) {
  const SchemaIndexStatus status = embed_tables_task(state, dir.path(), "c1", 4);
  EXPECT_EQ(status, SchemaIndexStatus{.embedder_warmed = true});
  EXPECT_FALSE(fs::exists(dir.path() / "schema-rag"));
  EXPECT_TRUE(record->calls.empty());
}

}  // namespace table_embedding_test
}  // namespace quorvel::schema_index

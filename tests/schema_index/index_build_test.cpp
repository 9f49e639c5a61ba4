#include "schema_index/index_build.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "schema_index/business_rules.hpp"
#include "schema_index/index_store.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;

db::ColumnInfo column(std::string name, std::string type = "int", bool pk = false) {
  return db::ColumnInfo{.name = std::move(name), .data_type = std::move(type), .is_primary_key = pk};
}

TableMetadata table(std::string name, std::vector<db::ColumnInfo> columns, std::string type = "BASE TABLE") {
  return TableMetadata{.schema = "s", .name = std::move(name), .table_type = std::move(type),
                       .columns = std::move(columns)};
}

class IndexBuild : public ::testing::Test {
 protected:
  SchemaMetadataPayload payload(std::vector<TableMetadata> tables, std::string database = "d") const {
    return SchemaMetadataPayload{.connection_id = "c1", .db_type = "postgresql", .database = std::move(database),
                                 .tables = std::move(tables)};
  }
  SharedIndex stored() { return load_schema_index(state, dir.path(), "c1"); }
  // Gives an entry knowledge, as embedding and enrichment would.
  void teach(const std::string& key) {
    SchemaRagIndex index = take_or_clone_schema_index(stored());
    TableIndexEntry& entry = index.tables.at(key);
    entry.embedding = StoredVector{{1.0f}};
    entry.enrichment = TableEnrichment{.description = "known"};
    entry.enrichment_attempts = 2;
    entry.profile = TableProfile{.table = key};
    save_schema_index(state, dir.path(), index);
  }
  testing::TempDir dir;
  SchemaIndexState state;
};

TEST_F(IndexBuild, SecondBuildTakesTheFastPathAndWritesNothing) {
  const auto tables = std::vector{table("orders", {column("id", "int4", true)}), table("empty_view", {}, "VIEW"),
                                  table("f", {}, "FUNCTION")};
  const SchemaIndexStatus status = build_schema_index(state, dir.path(), payload(tables));
  EXPECT_EQ(status.table_count, 2u);
  const fs::path file = dir.path() / "schema-rag" / "c1" / "index.json";
  const auto written = fs::last_write_time(file);
  const std::string indexed_at = stored()->indexed_at;
  auto same = tables;
  same[0].columns[0].data_type = "integer";  // same hash
  build_schema_index(state, dir.path(), payload(same));
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_EQ(stored()->indexed_at, indexed_at);
}

TEST_F(IndexBuild, CarriesKnowledgeOverSameStructureAndDropsItOnChange) {
  build_schema_index(state, dir.path(), payload({table("a", {column("id", "int", true)}), table("b", {column("id")})}));
  teach("s.a");
  teach("s.b");
  // Another database name: no fast path; equal hashes keep everything.
  build_schema_index(state, dir.path(), payload({table("a", {column("id", "int", true)}), table("b", {column("x")})}, "d2"));
  const SharedIndex index = stored();
  EXPECT_EQ(index->database, "d2");
  EXPECT_EQ(index->tables.at("s.a").enrichment->description, "known");
  EXPECT_TRUE(index->tables.at("s.a").embedding.has_value());
  const TableIndexEntry& b = index->tables.at("s.b");
  EXPECT_FALSE(b.enrichment.has_value());
  EXPECT_FALSE(b.embedding.has_value());
  EXPECT_EQ(b.enrichment_attempts, 0);
  EXPECT_FALSE(index->embedding_ready);

  // A stale hash with the same structure: the fast path still holds; a full
  // build carries the knowledge into a fresh entry with the current hash.
  SchemaRagIndex stale = take_or_clone_schema_index(stored());
  stale.tables.at("s.a").content_hash = "";
  save_schema_index(state, dir.path(), stale);
  const auto same = payload({table("a", {column("id", "int", true)}), table("b", {column("x")})}, "d2");
  build_schema_index(state, dir.path(), same);
  EXPECT_EQ(stored()->tables.at("s.a").content_hash, "");
  build_schema_index(state, dir.path(), payload(same.tables, "d3"));
  EXPECT_EQ(stored()->tables.at("s.a").enrichment_attempts, 2);
  EXPECT_EQ(stored()->tables.at("s.a").content_hash.size(), 64u);
}

TEST_F(IndexBuild, RemovesGoneTablesOnlyWhenThePayloadIsNotSmaller) {
  std::vector<TableMetadata> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(table("t" + std::to_string(i), {column("id", "int", true)}));
  build_schema_index(state, dir.path(), payload(ten));
  auto nine = ten;
  nine.pop_back();
  build_schema_index(state, dir.path(), payload(nine));
  EXPECT_EQ(stored()->tables.size(), 10u);
  nine.push_back(table("new", {column("id", "int", true)}));
  build_schema_index(state, dir.path(), payload(nine));
  EXPECT_EQ(stored()->tables.size(), 10u);
  EXPECT_FALSE(stored()->tables.contains("s.t9"));
  EXPECT_FALSE(stored()->graph.contains("s.t9"));
  EXPECT_TRUE(stored()->tables.contains("s.new"));
}

TEST_F(IndexBuild, UpdateAppliesEachKindInOrder) {
  build_schema_index(state, dir.path(), payload({table("a", {column("id", "int", true)}), table("b", {column("id")})}));
  teach("s.a");
  const std::vector<TableMetadata> now = {table("a2", {column("id", "int", true)}), table("c", {column("id")}),
                                          table("b", {column("id"), column("extra")})};
  SchemaIndexUpdateRequest request{.connection_id = "c1",
                                   .changes = {{.kind = TableChangeKind::kRename, .schema = "s", .old_name = "a",
                                                .new_name = "a2"},
                                               {.kind = TableChangeKind::kAdd, .schema = "s", .name = "c"},
                                               {.kind = TableChangeKind::kAdd, .schema = "s", .name = "missing"},
                                               {.kind = TableChangeKind::kRefresh, .schema = "s", .name = "b"},
                                               {.kind = TableChangeKind::kRemove, .schema = "s", .name = "nope"}},
                                   .tables = now};
  const SchemaIndexStatus status = update_schema_index(state, dir.path(), request);
  EXPECT_EQ(status.table_count, 3u);
  const SharedIndex index = stored();
  const TableIndexEntry& renamed = index->tables.at("s.a2");
  // The renamed entry keeps its knowledge, its document names the new table
  // and its vector is gone for re-embedding.
  EXPECT_EQ(renamed.enrichment->description, "known");
  EXPECT_EQ(renamed.enrichment_attempts, 2);
  EXPECT_TRUE(renamed.profile.has_value());
  EXPECT_NE(renamed.document.find("Name:\na2"), std::string::npos);
  EXPECT_FALSE(renamed.embedding.has_value());
  EXPECT_EQ(index->tables.at("s.b").columns.size(), 2u);
  EXPECT_TRUE(index->tables.contains("s.c"));
  EXPECT_FALSE(index->tables.contains("s.a"));

  update_schema_index(state, dir.path(), SchemaIndexUpdateRequest{.connection_id = "c1",
                                                           .changes = {{.kind = TableChangeKind::kRemove,
                                                                        .schema = "s", .name = "c"}}});
  EXPECT_FALSE(stored()->tables.contains("s.c"));
}

TEST_F(IndexBuild, UpdateWithoutAnIndexStartsOne) {
  update_schema_index(state, dir.path(), SchemaIndexUpdateRequest{.connection_id = "c1"});
  EXPECT_EQ(stored()->version, 7u);
  EXPECT_EQ(stored()->db_type, "postgresql");
  EXPECT_EQ(stored()->database, "");
}

TEST_F(IndexBuild, BusinessRulesReachTheDocumentsTheyName) {
  build_schema_index(state, dir.path(), payload({table("orders", {column("id", "int", true)}), table("other", {column("id")})}));
  teach("s.orders");
  const std::string other_document = stored()->tables.at("s.other").document;
  BusinessRulesStore rules{.text = "## Paid\nuse s.orders where paid"};
  save_business_rules_store(state, dir.path(), "c1", rules);
  const TableIndexEntry& orders = stored()->tables.at("s.orders");
  EXPECT_NE(orders.document.find("Business rules:\n## Paid\nuse s.orders where paid"), std::string::npos);
  EXPECT_FALSE(orders.embedding.has_value());
  EXPECT_EQ(orders.enrichment->description, "known");
  EXPECT_EQ(stored()->tables.at("s.other").document, other_document);

  save_business_rules_store(state, dir.path(), "c1", BusinessRulesStore{});
  EXPECT_EQ(stored()->tables.at("s.orders").document.find("Business rules"), std::string::npos);
}

TEST_F(IndexBuild, UpdatesAndRuleSavesAtOnceLoseNoChange) {
  build_schema_index(state, dir.path(), payload({table("orders", {column("id", "int", true)})}));
  constexpr int kRounds = 20;
  std::thread updates([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string name = "t" + std::to_string(i);
      update_schema_index(state, dir.path(),
                          SchemaIndexUpdateRequest{
                              .connection_id = "c1",
                              .changes = {{.kind = TableChangeKind::kAdd, .schema = "s", .name = name}},
                              .tables = {table(name, {column("id", "int", true)})}});
    }
  });
  std::thread rules([&] {
    for (int i = 0; i < kRounds; ++i) {
      save_business_rules_store(state, dir.path(), "c1",
                                BusinessRulesStore{.text = "## R\ns.orders rule " + std::to_string(i)});
    }
  });
  updates.join();
  rules.join();
  const SharedIndex index = stored();
  EXPECT_EQ(index->tables.size(), 1u + kRounds);
  EXPECT_NE(index->tables.at("s.orders").document.find("rule " + std::to_string(kRounds - 1)), std::string::npos);
}

}  // namespace
}  // namespace quorvel::schema_index

#include "schema_index/index_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel::schema_index {
namespace {

SchemaRagIndex read_all(std::string_view text) {
  std::size_t end = 0;
  SchemaRagIndex index = read_index_value(text, end);
  EXPECT_EQ(end, text.size());
  return index;
}

// A file with one entry whose members after `name` are `tail`.
std::string file_with_entry(std::string_view tail) {
  return std::string(R"({"version":7,"connectionId":"c","dbType":"postgresql","database":"d",)"
                     R"("indexedAt":"t","tables":{"s.t":{"document":"doc","columns":[],"tableType":"BASE TABLE",)"
                     R"("contentHash":"h","schema":"s","name":"t")") +
         std::string(tail) + R"(}},"graph":{}})";
}

std::string read_error(std::string_view text) {
  try {
    read_all(text);
  } catch (const core::JsonReadError& error) {
    return error.what();
  }
  return "";
}

TEST(IndexJson, WritesCompactInDeclarationOrderLeavingOutEmptyKnowledge) {
  SchemaRagIndex index{.version = 7, .connection_id = "c", .db_type = "postgresql", .database = "d",
                       .indexed_at = "2026-01-02T03:04:05+00:00"};
  TableIndexEntry entry{.document = "doc", .columns = {db::ColumnInfo{.name = "id", .data_type = "int"}},
                        .table_type = "BASE TABLE", .content_hash = "h", .schema = "s", .name = "t\"\\\n\x01é"};
  index.tables.emplace("s.t", entry);
  index.graph.emplace("s.t", GraphNode{});
  EXPECT_EQ(write_index_text(index),
            R"({"version":7,"connectionId":"c","dbType":"postgresql","database":"d",)"
            R"("indexedAt":"2026-01-02T03:04:05+00:00","tables":{"s.t":{"document":"doc","columns":[{"name":"id",)"
            R"("dataType":"int","isNullable":false,"isPrimaryKey":false,"isAutoIncrement":false,"defaultValue":null}],)"
            R"("foreignKeys":[],"indexes":[],"tableType":"BASE TABLE","contentHash":"h","schema":"s",)"
            R"("name":"t\"\\\n\u0001é"}},"graph":{"s.t":{"type":"table","parents":[],"children":[]}},)"
            R"("embeddingReady":false})");
  EXPECT_EQ(read_all(write_index_text(index)), index);
}

TEST(IndexJson, KnowledgeRecordsWriteOnlyWhatTheyHold) {
  TableIndexEntry entry{.document = "d", .table_type = "T", .content_hash = "h", .schema = "s", .name = "t"};
  entry.enrichment = TableEnrichment{};
  entry.enrichment_attempts = 255;
  entry.embedding = StoredVector{{1.0f}};
  entry.column_embeddings.emplace("id", StoredVector{{1.0f, -2.0f}});
  entry.profile = TableProfile{.table = "s.t",
                               .columns = {ColumnProfile{.column = "a",
                                                         .null_rate = std::numeric_limits<double>::quiet_NaN(),
                                                         .avg = std::numeric_limits<double>::infinity(),
                                                         .domain = ValueDomain{.values = {"x"}}}}};
  const std::string text = core::to_json_text(entry);
  EXPECT_EQ(text, R"({"document":"d","embedding":"f16:ADw=","columns":[],"foreignKeys":[],"indexes":[],)"
                  R"("tableType":"T","contentHash":"h","schema":"s","name":"t",)"
                  R"("enrichment":{"description":"","aliases":[],"keywords":[]},"enrichmentAttempts":255,)"
                  R"("columnEmbeddings":{"id":"f16:ADwAwA=="},"profile":{"table":"s.t","columns":[{"column":"a",)"
                  R"("nullRate":null,"avg":null,"domain":{"values":["x"],"truncated":false}}]}})");
  const auto back = core::read_json_text<TableIndexEntry>(text);
  EXPECT_EQ(back.enrichment, TableEnrichment{});
  EXPECT_FALSE(back.profile->columns[0].null_rate.has_value());
}

TEST(IndexJson, ReadsTheAcceptedFormsOfVectorsAndDefaults) {
  const SchemaRagIndex index = read_all(file_with_entry(R"(,"embedding":[1,2.5,-3],"columnEmbeddings":{"a":"f16:"})"));
  const TableIndexEntry& entry = index.tables.at("s.t");
  EXPECT_EQ(entry.embedding->values, (std::vector<float>{1.0f, 2.5f, -3.0f}));
  EXPECT_EQ(entry.column_embeddings.at("a").values, std::vector<float>{});
  EXPECT_FALSE(index.embedding_ready);
  EXPECT_FALSE(read_all(file_with_entry(R"(,"embedding":null,"enrichment":null,"profile":null)")).tables.at("s.t").embedding);
  EXPECT_EQ(read_all(R"({"version":6,"connectionId":"c","dbType":"x","database":"","indexedAt":"t","tables":{},)"
                     R"("graph":{"a.b":{}}})")
                .graph.at("a.b"),
            GraphNode{});
}

TEST(IndexJson, RefusesWhatBreaksTheFormat) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  const Case cases[] = {
      {file_with_entry(R"(,"enrichmentAttempts":256)"), "invalid value"},
      {file_with_entry(R"(,"enrichmentAttempts":-1)"), "invalid value"},
      {file_with_entry(R"(,"enrichmentAttempts":1.0)"), "invalid type"},
      {file_with_entry(R"(,"columnEmbeddings":null)"), "invalid type"},
      {file_with_entry(R"(,"columnEmbeddings":{"a":null})"), "data did not match any variant of untagged enum Wire"},
      {file_with_entry(R"(,"embedding":true)"), "data did not match any variant of untagged enum Wire"},
      {file_with_entry(R"(,"embedding":"F16:ADw=")"), "unknown embedding encoding"},
      {file_with_entry(R"(,"embedding":"f16:AA==")"), "odd embedding byte length"},
      {file_with_entry(R"(,"name":"again")"), "duplicate field `name`"},
      {file_with_entry(R"(,"enrichment":{"purpose":null})"), "invalid type"},
      {R"({"version":-1,"connectionId":"c","dbType":"x","database":"","indexedAt":"t","tables":{},"graph":{}})",
       "invalid value"},
      {R"({"version":4294967296,"connectionId":"c","dbType":"x","database":"","indexedAt":"t","tables":{},"graph":{}})",
       "invalid value"},
      {R"({"version":7,"connectionId":"c","dbType":"x","database":"","indexedAt":"t","tables":{}})",
       "missing field `graph`"},
      {R"({"version":7,"connectionId":"c","dbType":"x","database":"","indexedAt":"t","tables":{},)"
       R"("graph":{"a.b":{"parents":[{"table":"x","from":"y"}]}}})",
       "missing field `to`"},
  };
  for (const Case& c : cases) EXPECT_TRUE(read_error(c.text).starts_with(c.error_start)) << c.text << "\n" << read_error(c.text);
}

TEST(IndexJson, ALaterTableKeyReplacesTheEarlier) {
  std::string text = file_with_entry("");
  const std::string entry = text.substr(text.find(R"("s.t":)"), text.find(R"(}},"graph")") + 1 - text.find(R"("s.t":)"));
  std::string doubled = text;
  std::string second = entry;
  second.replace(second.find(R"("document":"doc")"), 16, R"("document":"two")");
  doubled.insert(doubled.find(R"(}},"graph")") + 1, "," + second);
  EXPECT_EQ(read_all(doubled).tables.at("s.t").document, "two");
}

}  // namespace
}  // namespace quorvel::schema_index

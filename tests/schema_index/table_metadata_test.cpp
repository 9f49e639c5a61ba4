#include "schema_index/table_metadata.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "schema_index/index_records.hpp"

namespace quorvel::schema_index {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace table_metadata_test {

db::ColumnInfo column(std::string name, std::string type, bool pk = false) {
  return db::ColumnInfo{.name = std::move(name), .data_type = std::move(type), .is_primary_key = pk};
}

db::ForeignKeyInfo key(std::vector<std::string> columns, std::string table, std::vector<std::string> referenced) {
  return db::ForeignKeyInfo{.columns = std::move(columns),
                            .referenced_table = std::move(table),
                            .referenced_columns = std::move(referenced)};
}

TEST(NormalizeColumnType, MapsSynonymsAfterCuttingTheLength) {
  const std::pair<const char*, const char*> cases[] = {
      {"int", "int"},          {"bigint", "bigint"},  {"int8", "integer"},       {" INT4 ", "integer"},
      {"NUMERIC(12, 2)", "numeric"}, {"Character Varying(40)", "varchar"},    {"float8", "double"},
      {"double precision", "double"}, {"timestamptz", "timestamp with time zone"},
      {"timestamp(3) with time zone", "timestamp"}, {"timestamp without time zone", "timestamp without time zone"},
      {"bool", "boolean"},     {"", ""}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_column_type(input), expected) << input;
}

TEST(TableContentHash, CanonicalTextLeavesOutWhatTheIndexDoesNotUse) {
  const std::vector<db::ColumnInfo> columns = {column("total", "NUMERIC(12,2)"), column("id", "int4", true),
                                               column("customer_id", "INTEGER")};
  const std::vector<db::ForeignKeyInfo> keys = {key({"customer_id"}, "customers", {"id"})};
  EXPECT_EQ(table_canonical_text("orders", "BASE TABLE", columns, keys),
            "orders|BASE TABLEcustomer_id:integer;id:integer:pk;total:numeric;customer_id->customers.id;");
  EXPECT_EQ(table_canonical_text("", "BASE TABLE", columns, keys).substr(0, 11), "|BASE TABLE");
  EXPECT_EQ(table_canonical_text("t", "VIEW", {}, {}), "t|VIEW");
  EXPECT_EQ(table_canonical_text("t", "", {}, {key({"b", "a"}, "t", {"y", "x"})}), "t|a,b->t.x,y;");
  EXPECT_EQ(table_canonical_text("t", "", {}, {key({"a"}, "z", {"id"}), key({"a"}, "b", {"id"})}),
            "t|a->b.id;a->z.id;");
  EXPECT_EQ(table_canonical_text("t", "", {column("id", "x"), column("ID", "x")}, {}), "t|ID:x;id:x;");

  const std::string hash = table_content_hash("orders", "BASE TABLE", columns, keys);
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::vector<db::ColumnInfo> moved = {columns[2], columns[0], columns[1]};
  moved[0].is_nullable = true;
  moved[0].default_value = "0";
  EXPECT_EQ(table_content_hash("orders", "BASE TABLE", moved, keys), hash);
  EXPECT_NE(table_content_hash("orders", "BASE TABLE", {columns[0], columns[1]}, keys), hash);
  EXPECT_EQ(table_content_hash("", "", {column("a", "double precision")}, {}),
            table_content_hash("", "", {column("a", "float8")}, {}));
  EXPECT_NE(table_content_hash("", "", {column("a", "bigint")}, {}),
            table_content_hash("", "", {column("a", "int8")}, {}));
  // The digest of the empty canonical text "|" is fixed.
  EXPECT_EQ(table_content_hash("", "", {}, {}), "cbe5cfdf7c2118a9c3d78ef1d684f3afa089201352886449a06a6511cfef74a7");
}

TEST(SameTableStructure, IgnoresNamesOnly) {
  TableIndexEntry a{.columns = {column("id", "int", true)}, .table_type = "BASE TABLE", .schema = "s", .name = "a"};
  TableIndexEntry b = a;
  b.name = "b";
  b.schema = "other";
  EXPECT_TRUE(same_table_structure(a, b));
  b.table_type = "VIEW";
  EXPECT_FALSE(same_table_structure(a, b));
}

TEST(TableMetadataJson, ReadsObjectsAndPositionalArrays) {
  const auto tables = core::read_json_text<std::vector<TableMetadata>>(
      R"([{"schema":"s","name":"t","tableType":"VIEW","columns":[],"definition":null,"extra":1},)"
      R"(["s","u","BASE TABLE",[]]])");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_FALSE(tables[0].definition.has_value());
  EXPECT_EQ(tables[1].name, "u");
  EXPECT_EQ(core::to_json_text(tables[1]),
            R"({"schema":"s","name":"u","tableType":"BASE TABLE","columns":[],"foreignKeys":[],"indexes":[]})");
  try {
    core::read_json_text<std::vector<TableMetadata>>(R"([{"schema":"s","name":"t","tableType":"T"}])");
    FAIL();
  } catch (const core::JsonReadError& error) {
    EXPECT_STREQ(error.what(), "missing field `columns`");
  }
}

}  // namespace table_metadata_test
}  // namespace quorvel::schema_index

#include "transfer/export_rendering.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::transfer {
namespace {

using db::EngineKind;

core::RawJson cell(std::string json) { return core::RawJson{std::move(json)}; }

TEST(ExportCells, RenderEachKindForCsvAndCopy) {
  struct Case {
    std::string json;
    std::string csv;
    std::string copy;
  };
  for (const Case& c : std::vector<Case>{
           {"null", "", "\\N"},
           {"true", "true", "true"},
           {"12345678901234567890", "12345678901234567890", "12345678901234567890"},
           {"-1.5", "-1.5", "-1.5"},
           {R"("it's")", "it's", "it's"},
           {R"("")", "", ""},
           {R"("a\tb\\c\nd\re\"f")", "a\tb\\c\nd\re\"f", "a\\tb\\\\c\\nd\\re\"f"},
           {R"("ünï €")", "ünï €", "ünï €"},
           {R"({"k":"q\"x"})", R"({"k":"q\"x"})", R"({"k":"q\\"x"})"},
           {"[1,2]", "[1,2]", "[1,2]"},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(csv_field_of(cell(c.json)), c.csv);
    EXPECT_EQ(copy_field_of(cell(c.json)), c.copy);
  }
}

TEST(ExportCells, InsertLiteralsFollowTheEngine) {
  struct Case {
    EngineKind engine;
    std::string json;
    std::string literal;
  };
  for (const Case& c : std::vector<Case>{
           {EngineKind::kPostgres, R"("it's \\ x")", R"('it''s \ x')"},
           {EngineKind::kMySql, R"("it's \\ x")", R"('it''s \\ x')"},
           {EngineKind::kSqlServer, R"("it's \\ x")", R"(N'it''s \ x')"},
           {EngineKind::kOracle, R"("it's \\ x")", R"('it''s \ x')"},
           {EngineKind::kSqlite, R"("it's \\ x")", R"('it''s \ x')"},
           {EngineKind::kPostgres, "true", "true"},
           {EngineKind::kMySql, "false", "false"},
           {EngineKind::kSqlServer, "true", "1"},
           {EngineKind::kSqlite, "false", "0"},
           {EngineKind::kOracle, "null", "NULL"},
           {EngineKind::kSqlServer, R"({"a":[1,"x"]})", R"(N'{"a":[1,"x"]}')"},
           {EngineKind::kPostgres, "42", "42"},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(insert_literal_of(cell(c.json), c.engine), c.literal);
  }
}

TEST(ExportNames, QuoteTheTargetAndItsPreludePerEngine) {
  const db::TableRef table{.schema = "sa\"l`e]s", .name = "or]ders"};
  struct Case {
    EngineKind engine;
    std::string target;
    std::string prelude;
  };
  for (const Case& c : std::vector<Case>{
           {EngineKind::kPostgres, R"("sa""l`e]s"."or]ders")",
            "TRUNCATE TABLE \"sa\"\"l`e]s\".\"or]ders\" RESTART IDENTITY CASCADE;\n"},
           {EngineKind::kMySql, "`sa\"l``e]s`.`or]ders`", "TRUNCATE TABLE `sa\"l``e]s`.`or]ders`;\n"},
           {EngineKind::kOracle, R"("sa""l`e]s"."or]ders")", "TRUNCATE TABLE \"sa\"\"l`e]s\".\"or]ders\";\n"},
           {EngineKind::kSqlServer, "[sa\"l`e]]s].[or]]ders]", "TRUNCATE TABLE [sa\"l`e]]s].[or]]ders];\n"},
           {EngineKind::kSqlite, R"("sa""l`e]s"."or]ders")", "DELETE FROM \"or]ders\";\n"},
       }) {
    SCOPED_TRACE(static_cast<int>(c.engine));
    EXPECT_EQ(export_target_name(table, c.engine), c.target);
    EXPECT_EQ(truncate_prelude(table, c.engine), c.prelude);
  }
  EXPECT_EQ(export_target_name(std::nullopt, EngineKind::kSqlServer), "exported_data");
  EXPECT_EQ(truncate_prelude(std::nullopt, EngineKind::kPostgres), "");
  EXPECT_EQ(export_target_name(db::TableRef{.schema = "", .name = "t"}, EngineKind::kMySql), "``.`t`");
}

TEST(JsonRowsWriter, PrettyPrintsRowsAndKeepsTheLastOfARepeatedName) {
  JsonRowsWriter writer({"id", "doc", "id", "note"});
  std::string out;
  writer.append_row(out, {cell("1"), cell(R"({"a":[1,{}],"b":[]})"), cell("2"), cell(R"("x")")});
  writer.append_row(out, {cell("3")});
  writer.append_end(out);
  EXPECT_EQ(out,
            "[\n"
            "  {\n"
            "    \"id\": 2,\n"
            "    \"doc\": {\n"
            "      \"a\": [\n"
            "        1,\n"
            "        {}\n"
            "      ],\n"
            "      \"b\": []\n"
            "    },\n"
            "    \"note\": \"x\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": null,\n"
            "    \"doc\": null,\n"
            "    \"note\": null\n"
            "  }\n"
            "]");
  JsonRowsWriter empty({"a"});
  std::string none;
  empty.append_end(none);
  EXPECT_EQ(none, "[]");
  JsonRowsWriter no_columns(std::vector<std::string>{});
  std::string bare;
  no_columns.append_row(bare, {});
  no_columns.append_end(bare);
  EXPECT_EQ(bare, "[\n  {}\n]");
}

}  // namespace
}  // namespace quorvel::transfer

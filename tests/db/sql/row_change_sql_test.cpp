/*
 * Checks the SQL written for edited rows: single literals, UPDATE, INSERT and DELETE statements,
 * and whole change sets. Values enter as JSON through the json and members helpers, or directly as
 * BoundValue. A RowStatement carries them in two forms, as placeholders in sql with the values in
 * params, and as literals in preview, so a change to one form usually needs the same change in the
 * other. Dialects differ in quoting, placeholders and the handling of NULL and defaults, which is
 * what most tables here vary.
 */
#include "db/sql/row_change_sql.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "core/json.hpp"
#include "db/sql/row_change_json.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace row_change_sql_test {

// Parsing and dumping again puts the text in the serializer's form: the blank in {"a":1,
// "b":"x'y"} is gone from the literal expected further down.
core::RawJson json(std::string_view text) { return core::RawJson{core::parse_json(text).dump()}; }

JsonMembers members(std::string_view object_text) {
  return core::read_json_text<JsonMembers>(object_text);
}

const TableRef kTable{.schema = "app", .name = "items"};

TEST(SqlLiteral, WritesEachValueInTheDialectsForm) {
  using enum EngineKind;
  struct Case {
    std::string_view value;
    EngineKind dialect;
    std::string_view literal;
  };
  // An integer too long for 64 bits has become a double, hence 1.2345678901234568e+22, while 100.0
  // keeps its fraction. The JSON text "a\\" holds one backslash: MySQL, where a backslash escapes,
  // must double it, or it would swallow the closing quote; PostgreSQL writes it as it is. In a\'
  // or 1=1 both the backslash and the quote are doubled for MySQL, so the text stays inside its
  // literal.
  for (const Case& c : std::initializer_list<Case>{
           {"null", kPostgres, "NULL"},
           {"true", kPostgres, "true"},
           {"true", kSqlServer, "1"},
           {"false", kSqlite, "0"},
           {"-12", kOracle, "-12"},
           {"1.5", kMySql, "1.5"},
           {"100.0", kPostgres, "100.0"},
           {"12345678901234567890123", kPostgres, "1.2345678901234568e+22"},
           {R"("it's")", kPostgres, "'it''s'"},
           {R"("it's")", kSqlServer, "N'it''s'"},
           {R"("a\\")", kMySql, R"('a\\')"},
           {R"("a\\' or 1=1")", kMySql, R"('a\\'' or 1=1')"},
           {R"("a\\")", kPostgres, R"('a\')"},
           {R"({"a":1, "b":"x'y"})", kPostgres, R"('{"a":1,"b":"x''y"}')"},
       }) {
    SCOPED_TRACE(std::string(c.value));
    EXPECT_EQ(sql_literal(json(c.value), c.dialect), c.literal);
  }
}

TEST(SqlLiteral, WritesBytesAsTheDialectsBinaryLiteral) {
  using enum EngineKind;
  // The length 3 is given because the bytes begin with NUL; without it the string would be built
  // empty. The third byte is a quote, 0x27, which has to come out as hex like the others.
  const BoundValue bytes{.kind = BoundKind::kBytes, .text = std::string("\x00\xff'", 3)};
  for (const auto& [dialect, literal] : std::initializer_list<std::pair<EngineKind, std::string_view>>{
           {kMySql, "X'00ff27'"},
           {kSqlite, "X'00ff27'"},
           {kPostgres, "decode('00ff27', 'hex')"},
           {kSqlServer, "0x00FF27"},
           {kOracle, "HEXTORAW('00FF27')"},
       }) {
    EXPECT_EQ(sql_literal(bytes, dialect), literal);
  }
}

TEST(RowChangeStatements, UpdateBindsValuesAndPreviewsLiterals) {
  const RowStatement update = build_update_statement(EngineKind::kPostgres, kTable, "id", json("5"),
                                                     members(R"({"name":"O'Brien","note":null})"));
  // Placeholders count through the SET list first and the key takes the last number, so params
  // must hold the values in that order with the key at the end.
  EXPECT_EQ(update.sql, R"(UPDATE "app"."items" SET "name" = $1, "note" = $2 WHERE "id" = $3)");
  EXPECT_EQ(update.preview, R"(UPDATE "app"."items" SET "name" = 'O''Brien', "note" = NULL WHERE "id" = 5)");
  ASSERT_EQ(update.params.size(), 3U);
  EXPECT_EQ(update.params[0], (BoundValue{.kind = BoundKind::kText, .text = "O'Brien"}));
  // PostgreSQL binds the null as a parameter, so it keeps its place and its number $2.
  EXPECT_EQ(update.params[1].kind, BoundKind::kNull);
  // A JSON integer without a sign is bound as unsigned, with its digits carried as text.
  EXPECT_EQ(update.params[2], (BoundValue{.kind = BoundKind::kUnsigned, .text = "5"}));
  EXPECT_EQ(update.expected_rows, 1U);

  const RowStatement my = build_update_statement(EngineKind::kMySql, kTable, "id", json(R"("k")"),
                                                 members(R"({"a`b":true})"));
  // A backtick inside a column name is doubled, as a`b becomes `a``b`; left single it would end
  // the name early.
  EXPECT_EQ(my.sql, "UPDATE `app`.`items` SET `a``b` = ? WHERE `id` = ?");
  EXPECT_EQ(my.preview, "UPDATE `app`.`items` SET `a``b` = true WHERE `id` = 'k'");
}

// An import's rows are bound as they are: the same statement as one built
// from their JSON form, each dialect's NULL rule kept, and no preview where
// nobody is shown one.
TEST(RowChangeStatements, BoundRowsInsertAsTheirJsonFormWould) {
  // The second value is a default-constructed BoundValue, which stands for NULL and matches the
  // JSON null in the row below.
  const std::vector<BoundValue> text_row{{.kind = BoundKind::kText, .text = "it's \\ 5"}, {}};
  const std::vector<core::RawJson> json_row{json(R"("it's \\ 5")"), json("null")};
  for (const EngineKind dialect : {EngineKind::kPostgres, EngineKind::kMySql, EngineKind::kOracle,
                                   EngineKind::kSqlServer, EngineKind::kSqlite}) {
    SCOPED_TRACE(static_cast<int>(dialect));
    const RowStatement from_json = build_insert_statement(dialect, kTable, {"a", "b"}, json_row);
    // Rows are passed by pointer, so text_row must stay alive for the call. The last argument asks
    // for the preview.
    const RowStatement bound = build_insert_rows_statement(dialect, kTable, {"a", "b"}, {&text_row}, true);
    EXPECT_EQ(bound, from_json);
    const RowStatement unseen =
        build_insert_rows_statement(dialect, kTable, {"a", "b"}, {&text_row, &text_row}, false);
    EXPECT_EQ(unseen.preview, "");
    // Two rows carry twice the parameters of one, whatever number the dialect binds per row.
    EXPECT_EQ(unseen.params.size(), 2 * from_json.params.size());
  }
  const RowStatement two =
      build_insert_rows_statement(EngineKind::kSqlServer, kTable, {"a", "b"}, {&text_row, &text_row}, false);
  // SQL Server writes NULL into the text, so two rows of two columns leave two parameters, not
  // four.
  EXPECT_EQ(two.sql, "INSERT INTO [app].[items] ([a], [b]) VALUES (?, NULL), (?, NULL)");
  EXPECT_EQ(two.params, (std::vector<BoundValue>{text_row[0], text_row[0]}));
}

TEST(RowChangeStatements, SqliteNamesTheTablesOwnSchema) {
  const auto sql = [](std::string schema) {
    return build_update_statement(EngineKind::kSqlite, TableRef{.schema = schema, .name = "t"}, "id", json("1"),
                                  members(R"({"a":1})"))
        .sql;
  };
  EXPECT_EQ(sql("temp"), R"(UPDATE "temp"."t" SET "a" = ?1 WHERE "id" = ?2)");
  // A blank schema falls back to main, SQLite's name for the primary database; "temp" is kept,
  // since a table there is a different one.
  EXPECT_EQ(sql(" "), R"(UPDATE "main"."t" SET "a" = ?1 WHERE "id" = ?2)");
}

TEST(RowChangeStatements, DeleteCountsDistinctKeysAndChunksOracleInLists) {
  const auto deletes = build_delete_statements(EngineKind::kSqlServer, kTable, "id",
                                               {json("1"), json("2"), json("1"), json("null")});
  ASSERT_EQ(deletes.size(), 1U);
  // SQL Server writes a NULL as the keyword: its driver cannot type a bound NULL.
  EXPECT_EQ(deletes[0].sql, "DELETE FROM [app].[items] WHERE [id] IN (?, ?, ?, NULL)");
  EXPECT_EQ(deletes[0].params.size(), 3U);
  EXPECT_EQ(deletes[0].preview, "DELETE FROM [app].[items] WHERE [id] IN (1, 2, 1, NULL)");
  // Four keys are sent but two rows are expected: the repeated 1 can match one row, and NULL in an
  // IN list equals nothing.
  EXPECT_EQ(deletes[0].expected_rows, 2U);

  std::vector<core::RawJson> keys;
  // 2500 keys make chunks of 1000, 1000 and 500, so the third begins with key 2000.
  for (int i = 0; i < 2500; ++i) keys.push_back(json(std::to_string(i)));
  const auto oracle = build_delete_statements(EngineKind::kOracle, kTable, "ID", keys);
  ASSERT_EQ(oracle.size(), 3U);
  EXPECT_EQ(oracle[0].params.size(), 1000U);
  EXPECT_EQ(oracle[2].params.size(), 500U);
  EXPECT_EQ(oracle[2].params.front().text, "2000");
  // Numbering starts again at :1 in the second chunk, because each statement is bound with its own
  // params.
  EXPECT_TRUE(oracle[1].sql.starts_with(R"(DELETE FROM "app"."items" WHERE "ID" IN (:1, :2,)"));
  EXPECT_EQ(oracle[2].expected_rows, 500U);

  const auto empty = build_delete_statements(EngineKind::kSqlite, kTable, "id", {});
  ASSERT_EQ(empty.size(), 1U);
  // An empty key list still yields one statement. SQLite accepts the empty IN list, and it matches
  // no row.
  EXPECT_EQ(empty[0].sql, R"(DELETE FROM "app"."items" WHERE "id" IN ())");
}

TEST(RowChangeStatements, ChangeSetInsertsChooseDefaultNullOrLeaveOut) {
  // The three columns cover three cases: a generated key, a column without a default, and one with
  // a default.
  const std::vector<ColumnInfo> columns = {
      {.name = "id", .data_type = "int", .is_primary_key = true, .is_auto_increment = true},
      {.name = "name", .data_type = "text"},
      {.name = "status", .data_type = "text", .default_value = "'new'"},
  };
  struct Case {
    EngineKind dialect;
    std::string_view values;
    std::string_view preview;
  };
  // A missing value becomes DEFAULT where the column has one or is generated, and NULL otherwise;
  // "other" names no column and is dropped. SQL Server leaves the generated id out. SQLite has no
  // DEFAULT keyword inside VALUES, so a missing status is left out of the column list and a
  // missing id is written as NULL. An empty text also varies: for name it is NULL on PostgreSQL
  // but '' on SQLite, while for status SQLite writes NULL.
  for (const Case& c : std::initializer_list<Case>{
           {EngineKind::kPostgres, R"({})", R"(INSERT INTO "app"."items" ("id", "name", "status") VALUES (DEFAULT, NULL, DEFAULT))"},
           {EngineKind::kPostgres, R"({"name":"","status":"x","other":1})",
            R"(INSERT INTO "app"."items" ("id", "name", "status") VALUES (DEFAULT, NULL, 'x'))"},
           {EngineKind::kSqlServer, R"({"name":"a"})",
            "INSERT INTO [app].[items] ([name], [status]) VALUES (N'a', DEFAULT)"},
           {EngineKind::kSqlite, R"({"name":""})",
            R"(INSERT INTO "app"."items" ("id", "name") VALUES (NULL, ''))"},
           {EngineKind::kSqlite, R"({"id":"","status":""})",
            R"(INSERT INTO "app"."items" ("id", "name", "status") VALUES (NULL, NULL, NULL))"},
       }) {
    SCOPED_TRACE(std::string(c.values));
    EXPECT_EQ(build_change_set_insert(c.dialect, kTable, columns, members(c.values)).preview, c.preview);
  }
  const std::vector<ColumnInfo> defaulted = {{.name = "a", .default_value = "1"}};
  // With its one column left to the default, no column is left to list, so the statement takes the
  // DEFAULT VALUES form.
  EXPECT_EQ(build_change_set_insert(EngineKind::kSqlite, kTable, defaulted, members("{}")).sql,
            R"(INSERT INTO "app"."items" DEFAULT VALUES)");
}

TEST(RowChangeStatements, ChangeSetRunsUpdatesThenDeletesThenInserts) {
  // Row 2 has no changes and gives no UPDATE, since its SET list would be empty. Row 1 is both
  // updated and deleted: both statements are kept, and the update comes first while the row still
  // exists.
  const std::vector<DmlRowUpdate> updates = {
      {.pk_value = json("1"), .changes = members(R"({"name":"a"})")},
      {.pk_value = json("2"), .changes = members("{}")},
      {.pk_value = json("3"), .changes = members(R"({"name":"c"})")},
  };
  const std::vector<DmlRowInsert> inserts = {{.values = members(R"({"name":"n"})")}};
  const std::vector<ColumnInfo> columns = {{.name = "id", .is_auto_increment = true}, {.name = "name"}};
  const auto statements = build_row_change_statements(EngineKind::kPostgres, kTable, "id", updates,
                                                       {json("1"), json("2")}, inserts, columns);
  EXPECT_EQ(statement_previews(statements),
            (std::vector<std::string>{
                R"(UPDATE "app"."items" SET "name" = 'a' WHERE "id" = 1)",
                R"(UPDATE "app"."items" SET "name" = 'c' WHERE "id" = 3)",
                R"(DELETE FROM "app"."items" WHERE "id" IN (1, 2))",
                R"(INSERT INTO "app"."items" ("id", "name") VALUES (DEFAULT, 'n'))",
            }));
  // Without changes there are no statements at all; the empty key list does not produce the empty
  // IN statement that build_delete_statements returns for it.
  EXPECT_TRUE(build_row_change_statements(EngineKind::kPostgres, kTable, "id", {}, {}, {}, columns).empty());
}

}  // namespace row_change_sql_test
}  // namespace quorvel::db

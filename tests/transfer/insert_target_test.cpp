/*
 * Checks the path from the text of an INSERT to the decision whether an import runs it.
 * read_insert_target takes the schema and table from the head of a statement,
 * insert_target_matches compares them with the chosen table, and keep_insert_statements returns
 * the statements that fit and records the others in the result passed to it. These tests work on
 * strings alone, with no database connection.
 */
#include "transfer/insert_target.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transfer/sql_insert_import.hpp"

namespace quorvel::transfer {
namespace {

// Unquoted names come back in upper case; quoted ones keep their case, with a doubled closing
// quote read as one. A third name part is dropped, so a.b.c gives A and B.
TEST(ReadInsertTarget, ReadsTheHeadOfAnInsert) {
  struct Case {
    std::string sql;
    // nullopt means no target could be read; a target without a schema is an unqualified name,
    // which differs from the empty schema of "".t.
    std::optional<InsertTarget> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"INSERT INTO orders VALUES (1)", InsertTarget{.table = "ORDERS"}},
           {"insert /* c */ into -- x\n shop . orders (a) VALUES (1)",
            InsertTarget{.schema = "SHOP", .table = "ORDERS"}},
           {"INSERT INTO `My``Db`.\"Or\"\"ders\" VALUES (1)", InsertTarget{.schema = "My`Db", .table = "Or\"ders"}},
           {"INSERT OR REPLACE INTO 'café' VALUES (1)", InsertTarget{.table = "café"}},
           {"INSERT INTO a.b.c VALUES (1)", InsertTarget{.schema = "A", .table = "B"}},
           {"INSERT INTO \"\".t VALUES (1)", InsertTarget{.schema = "", .table = "T"}},
           {"INSERT IGNORE INTO t VALUES (1)", std::nullopt},
           {"REPLACE INTO t VALUES (1)", std::nullopt},
           {"INSERT INTO [dbo].[t] VALUES (1)", std::nullopt},  // brackets quote on SQL Server only
           {"INSERT INTO s.(a) VALUES (1)", std::nullopt},
           {"INSERT INTO \"open VALUES (1)", std::nullopt},
       }) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(read_insert_target(c.sql), c.expected);
  }
}

// What our SQL Server export writes ([schema].[table]) reads back on SQL
// Server; each engine's own quotes and comments are read as it reads them.
TEST(ReadInsertTarget, ReadsEachEnginesQuotes) {
  struct Case {
    std::string sql;
    db::EngineKind engine;
    std::optional<InsertTarget> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"INSERT INTO [dbo].[Or]]ders] ([id]) VALUES (1)", db::EngineKind::kSqlServer,
            InsertTarget{.schema = "dbo", .table = "Or]ders"}},
           {"INSERT INTO [t] VALUES (1)", db::EngineKind::kSqlite, InsertTarget{.table = "t"}},
           {"INSERT # INTO other\nINTO `shop`.t VALUES (1)", db::EngineKind::kMySql,
            InsertTarget{.schema = "shop", .table = "T"}},
           {"INSERT /* a /* b */ INTO other */ INTO t VALUES (1)", db::EngineKind::kPostgres,
            InsertTarget{.table = "T"}},
       }) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(read_insert_target(c.sql, c.engine), c.expected);
  }
  ImportSqlInsertsResult result;
  EXPECT_EQ(keep_insert_statements({"INSERT INTO [dbo].[t] VALUES (1)", "INSERT INTO [dbo].[u] VALUES (1)"},
                                   {.schema = "dbo", .name = "t"}, "dbo", true, result, db::EngineKind::kSqlServer),
            std::vector<std::string>{"INSERT INTO [dbo].[t] VALUES (1)"});
  EXPECT_EQ(result.skipped, 1u);
}

// The last argument is the schema an unqualified name falls into: ORDERS fits public.orders under
// "public" but not under "shop". A name with its own schema ignores it.
TEST(InsertTargetMatches, FoldsAsciiOnlyAndPlacesUnqualifiedNames) {
  const db::TableRef orders{.schema = "public", .name = "orders"};
  EXPECT_TRUE(insert_target_matches({.table = "ORDERS"}, orders, "public"));
  EXPECT_FALSE(insert_target_matches({.table = "ORDERS"}, orders, "shop"));
  EXPECT_TRUE(insert_target_matches({.schema = "PUBLIC", .table = "Orders"}, orders, "shop"));
  // An empty schema is still a written one, so it does not fall back to "public".
  EXPECT_FALSE(insert_target_matches({.schema = "", .table = "orders"}, orders, "public"));
  EXPECT_TRUE(insert_target_matches({.table = "Ärger"}, {.schema = "main", .name = "Ärger"}, "main"));
  EXPECT_FALSE(insert_target_matches({.table = "ärger"}, {.schema = "main", .name = "Ärger"}, "main"));
}

TEST(KeepInsertStatements, CountsOrReportsTheLeftOutInFileOrder) {
  const std::vector<std::string> statements{
      "CREATE TABLE t (a int)", "INSERT INTO t VALUES (1)", "INSERT INTO other VALUES (2)",
      "INSERT INTO main.T VALUES (3)", "COMMIT"};
  const db::TableRef table{.schema = "main", .name = "t"};

  ImportSqlInsertsResult counted;
  EXPECT_EQ(keep_insert_statements(statements, table, "main", true, counted),
            (std::vector<std::string>{"INSERT INTO t VALUES (1)", "INSERT INTO main.T VALUES (3)"}));
  // The three are CREATE TABLE, the INSERT into other and COMMIT; comparing the whole struct also
  // requires that no error was recorded.
  EXPECT_EQ(counted, (ImportSqlInsertsResult{.skipped = 3}));

  ImportSqlInsertsResult reported;
  // The line breaks and blanks shrink to one space, leaving 137 characters; the message keeps 120
  // ("SELECT " is 7, plus 113 x) before the ellipsis.
  const std::string long_statement = "SELECT\n\n  " + std::string(130, 'x');
  keep_insert_statements({statements[0], statements[2], long_statement}, table, "main", false, reported);
  // With the flag false, left-out statements become messages and the count stays at zero.
  EXPECT_EQ(reported.skipped, 0u);
  EXPECT_EQ(reported.errors,
            (std::vector<std::string>{"Non-INSERT statement skipped: CREATE TABLE t (a int)",
                                      "INSERT targets another table: INSERT INTO other VALUES (2)",
                                      "Non-INSERT statement skipped: SELECT " + std::string(113, 'x') + "…"}));
}

}  // namespace
}  // namespace quorvel::transfer

/*
 * Checks the statements that count a table's rows and read one page of them, in each engine's own
 * quoting and paging syntax. build_page_statements takes the table, filter, order, offset and
 * limit and returns both texts. clamp_page_limit bounds the page size, and oracle_page_select_list
 * supplies the column list that can replace the star.
 */
#include "db/sql/page_sql.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace quorvel::db {
namespace {

TEST(PageStatements, UseEachEnginesPagingFormAndWrapTheFilter) {
  const TableRef table{.schema = "s", .name = "t"};
  struct Case {
    EngineKind dialect;
    std::string_view count;
    std::string_view page;
  };
  for (const Case& c : std::initializer_list<Case>{
           {EngineKind::kPostgres, R"(SELECT COUNT(*) FROM "s"."t" WHERE (a = 1 or b = 2))",
            R"(SELECT * FROM "s"."t" WHERE (a = 1 or b = 2) ORDER BY 1 LIMIT 50 OFFSET 100)"},
           {EngineKind::kMySql, "SELECT COUNT(*) FROM `s`.`t` WHERE (a = 1 or b = 2)",
            "SELECT * FROM `s`.`t` WHERE (a = 1 or b = 2) ORDER BY 1 LIMIT 50 OFFSET 100"},
           {EngineKind::kSqlServer, "SELECT COUNT(*) FROM [s].[t] WHERE (a = 1 or b = 2)",
            "SELECT * FROM [s].[t] WHERE (a = 1 or b = 2) ORDER BY (SELECT NULL) OFFSET 100 ROWS FETCH NEXT 50 ROWS "
            "ONLY"},
           {EngineKind::kSqlite, R"(SELECT COUNT(*) FROM "s"."t" WHERE (a = 1 or b = 2))",
            R"(SELECT * FROM "s"."t" WHERE (a = 1 or b = 2) ORDER BY 1 LIMIT 50 OFFSET 100)"},
       }) {
    const PageStatements statements = build_page_statements(c.dialect, table, "a = 1 or b = 2", "", 100, 50);
    EXPECT_EQ(statements.count_sql, c.count);
    EXPECT_EQ(statements.page_sql, c.page);
  }
  EXPECT_EQ(build_page_statements(EngineKind::kOracle, table, "", "2 desc", 0, 10, "\"A\"").page_sql,
            R"(SELECT "A" FROM "s"."t" ORDER BY 2 desc OFFSET 0 ROWS FETCH NEXT 10 ROWS ONLY)");
}

TEST(PageStatements, LimitIsHeldBetweenOneAndTenThousand) {
  const TableRef table{.schema = "main", .name = "t"};
  EXPECT_EQ(clamp_page_limit(0), 1U);
  EXPECT_EQ(clamp_page_limit(500), 500U);
  EXPECT_EQ(clamp_page_limit(1'000'000), 10'000U);
  // Limit 0 is raised to 1, and the largest unsigned offset is cut to 2^63 - 1, the top of a
  // signed 64-bit integer.
  EXPECT_EQ(build_page_statements(EngineKind::kSqlite, table, "", "", UINT64_MAX, 0).page_sql,
            R"(SELECT * FROM "main"."t" ORDER BY 1 LIMIT 1 OFFSET 9223372036854775807)");
}

TEST(PageStatements, OracleSelectListReadsLargeObjectsAsText) {
  const std::vector<ColumnInfo> columns = {{.name = "ID", .data_type = "NUMBER"},
                                           {.name = "NOTES", .data_type = "clob"},
                                           {.name = "PIC", .data_type = "BLOB"},
                                           {.name = "OLD", .data_type = "LONG RAW"},
                                           {.name = "NAME", .data_type = "VARCHAR2(100)"}};
  // Type names match in either case ("clob"). A BLOB is cut at 2000 bytes because RAWTOHEX writes
  // two characters per byte, which gives 4000, the same length as the CLOB cut. The alias keeps
  // the column's own name in the result.
  EXPECT_EQ(oracle_page_select_list(columns),
            R"("ID", DBMS_LOB.SUBSTR("NOTES", 4000, 1) AS "NOTES", RAWTOHEX(DBMS_LOB.SUBSTR("PIC", 2000, 1)) AS "PIC", )"
            R"(TO_CHAR(SUBSTR("OLD", 1, 4000)) AS "OLD", "NAME")");
  EXPECT_EQ(oracle_page_select_list({}), "*");
}

}  // namespace
}  // namespace quorvel::db

// Paging on Oracle through the fake client: LOB columns are read as text
// slices, the filter and order clauses are checked and wrapped, and the
// offset past the last row answers an empty page with the total.

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/provider/table_page.hpp"
#include "fakes/fake_oracle.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {
namespace {

using fakes::ora_null;
using fakes::ora_number;
using fakes::ora_text;

// SetUp registers its answer under this text. The CASE builds the type name: a NUMBER of precision
// 10 and scale 0 gives NUMBER(10), scale 2 would give NUMBER(10,2), and a CLOB stays bare. The
// answer's rows therefore carry finished type names.
const std::string kColumnsOfOrders =
    "SELECT c.column_name, c.data_type || CASE WHEN c.data_type IN ('VARCHAR2','CHAR','NVARCHAR2','NCHAR') THEN '(' "
    "|| c.char_length || ')' WHEN c.data_type = 'NUMBER' AND c.data_precision IS NOT NULL THEN '(' || "
    "c.data_precision || CASE WHEN c.data_scale IS NOT NULL AND c.data_scale > 0 THEN ',' || c.data_scale ELSE '' "
    "END || ')' ELSE '' END AS data_type, c.nullable, CASE WHEN pk.column_name IS NOT NULL THEN 'Y' ELSE 'N' END "
    "AS is_pk, CASE WHEN c.identity_column = 'YES' THEN 'Y' ELSE 'N' END AS is_identity FROM all_tab_columns c "
    "LEFT JOIN ( SELECT acc.column_name FROM all_constraints ac JOIN all_cons_columns acc ON ac.constraint_name = "
    "acc.constraint_name AND ac.owner = acc.owner WHERE ac.constraint_type = 'P' AND ac.owner = UPPER('HR') AND "
    "ac.table_name = UPPER('ORDERS') ) pk ON c.column_name = pk.column_name WHERE c.owner = UPPER('HR') AND "
    "c.table_name = UPPER('ORDERS') ORDER BY c.column_id";

// The test and the provider share one fake server, so a test can register answers after the
// connection is opened and read back what was sent.
struct OraclePage : ::testing::Test {
  std::shared_ptr<fakes::FakeOracle> server = std::make_shared<fakes::FakeOracle>();
  LiveConnection connection;

  void SetUp() override {
    connection.provider = open_oracle_with(
        db::ConnectionTarget{.db_type = DbType::kOracle, .host = "h", .port = 1521, .username = "hr",
                                .database = "XE", .timeout_secs = 5},
        "secret", server);
    // One column for each form the select list takes: ID is read as it is, the CLOB through
    // DBMS_LOB.SUBSTR, and the BLOB through the same call inside RAWTOHEX. Hex doubles the length,
    // so 2000 bytes become 4000 characters, as many as the CLOB slice may hold.
    server->respond(kColumnsOfOrders,
                    {.rows = {.columns = {"COLUMN_NAME", "DATA_TYPE", "NULLABLE", "IS_PK", "IS_IDENTITY"},
                              .rows = {{ora_text("ID"), ora_text("NUMBER(10)"), ora_text("N"), ora_text("Y"),
                                        ora_text("Y")},
                                       {ora_text("NOTE"), ora_text("CLOB"), ora_text("Y"), ora_text("N"),
                                        ora_text("N")},
                                       {ora_text("SCAN"), ora_text("BLOB"), ora_text("Y"), ora_text("N"),
                                        ora_text("N")}}}});
  }
};

TEST_F(OraclePage, ReadsLobsAsSlicesWithTheCheckedFilterAndOrder) {
  // The caller passes the filter without parentheses, and the expected text adds them. The count
  // and the page use the same clause, so the total describes the rows the page is cut from.
  const std::string where = " WHERE (status = 'open' OR id < 3)";
  server->respond("SELECT COUNT(*) FROM \"HR\".\"ORDERS\"" + where,
                  {.rows = {.columns = {"COUNT(*)"}, .rows = {{ora_number("57")}}}});
  const std::string page_sql =
      "SELECT \"ID\", DBMS_LOB.SUBSTR(\"NOTE\", 4000, 1) AS \"NOTE\", RAWTOHEX(DBMS_LOB.SUBSTR(\"SCAN\", 2000, 1)) AS "
      "\"SCAN\" FROM \"HR\".\"ORDERS\"" +
      where + " ORDER BY id DESC NULLS LAST OFFSET 50 ROWS FETCH NEXT 2 ROWS ONLY";
  server->respond(page_sql, {.rows = {.columns = {"ID", "NOTE", "SCAN"},
                                      .rows = {{ora_number("9"), ora_text("first"), ora_text("CAFE")},
                                               {ora_number("8"), ora_null(), ora_null()}}}});

  const TablePage page = read_table_page(connection, TableRef{.schema = "HR", .name = "ORDERS"}, 50, 2,
                                         "status = 'open' OR id < 3", "id DESC NULLS LAST");
  EXPECT_EQ(page.total_count, 57U);
  EXPECT_EQ(page.columns, (std::vector<std::string>{"ID", "NOTE", "SCAN"}));
  ASSERT_EQ(page.rows.size(), 2U);
  // Cell text is JSON, so a string keeps its quotes and a database NULL reads as the bare word
  // null.
  EXPECT_EQ(page.rows[0][1].text, "\"first\"");
  EXPECT_EQ(page.rows[1][2].text, "null");
  EXPECT_EQ(page.limit, 2U);
}

TEST_F(OraclePage, AnOffsetPastTheEndGivesAnEmptyPageAndTheTotal) {
  server->respond("SELECT COUNT(*) FROM \"HR\".\"ORDERS\"", {.rows = {.columns = {"COUNT(*)"}, .rows = {{ora_number("3")}}}});
  // Asks for 20000 rows and expects the limit cut to 10000, both in the page returned and in the
  // SQL. Offset 1000 lies past the total of 3. Only the column lookup's answer holds the names ID,
  // NOTE and SCAN here, since no answer is registered for the page query.
  const TablePage page =
      read_table_page(connection, TableRef{.schema = "HR", .name = "ORDERS"}, 1000, 20000, std::nullopt, std::nullopt);
  EXPECT_EQ(page.total_count, 3U);
  EXPECT_TRUE(page.rows.empty());
  EXPECT_EQ(page.limit, 10000U);
  // An empty page still names the table's columns.
  EXPECT_EQ(page.columns, (std::vector<std::string>{"ID", "NOTE", "SCAN"}));
  const std::vector<std::string> queries = server->queries();
  // Guards the unsigned subtraction below, which would wrap around with fewer than two queries.
  ASSERT_GE(queries.size(), 2U);
  // Without a filter there is no WHERE, and without an order the text falls back to ORDER BY 1.
  // The index expects exactly one query after the page's own, so a further query at the end of the
  // read would shift it.
  EXPECT_EQ(queries[queries.size() - 2],
            "SELECT \"ID\", DBMS_LOB.SUBSTR(\"NOTE\", 4000, 1) AS \"NOTE\", RAWTOHEX(DBMS_LOB.SUBSTR(\"SCAN\", 2000, "
            "1)) AS \"SCAN\" FROM \"HR\".\"ORDERS\" ORDER BY 1 OFFSET 1000 ROWS FETCH NEXT 10000 ROWS ONLY");
}

TEST_F(OraclePage, AFilterThatEndsTheStatementIsRefusedBeforeAnythingIsSent) {
  // Counted after SetUp, so traffic from opening the connection does not matter. The count must
  // not move at all, which means the filter is checked before even the column lookup goes out.
  const std::size_t sent = server->calls().size();
  EXPECT_THROW(read_table_page(connection, TableRef{.schema = "HR", .name = "ORDERS"}, 0, 10,
                               "1=1; DELETE FROM orders", std::nullopt),
               core::AppError);
  EXPECT_EQ(server->calls().size(), sent);
}

}  // namespace
}  // namespace quorvel::db

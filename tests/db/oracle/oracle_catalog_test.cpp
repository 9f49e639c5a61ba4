/*
 * Checks the catalog reads for Oracle against a fake server: schemas, tables with routines, the
 * structure of a table, and object DDL. A test registers an answer under the full text of a
 * statement, calls the catalog function through a pooled handle, and compares the result. The
 * expected SQL is therefore part of each test, and a change in a query's wording must be made here
 * as well. Registered errors stand for reads that the user has no right to make, some of which
 * must not fail the whole call.
 */
#include "db/oracle/oracle_catalog.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "fakes/fake_oracle.hpp"

namespace quorvel::db::oracle {
namespace {

using fakes::FakeOracle;
using fakes::ora_null;
using fakes::ora_number;
using fakes::ora_text;

OracleRows rows_of(std::vector<std::vector<OracleValue>> rows) { return OracleRows{.rows = std::move(rows)}; }

// The test and the pool share one fake, so answers can be registered and sent statements inspected
// after the handle is built. GoogleTest makes a new fixture for each test, so answers do not carry
// over.
struct OracleCatalogTest : ::testing::Test {
  // Must stay above handle, whose initializer uses it; members are initialized in order of
  // declaration.
  std::shared_ptr<FakeOracle> server = std::make_shared<FakeOracle>();
  OracleHandle handle{.pool = make_oracle_pool(server, {}), .timeout_secs = 5};
  core::CancelToken cancel;
};

TEST_F(OracleCatalogTest, SchemasLeaveOutSystemUsers) {
  server->respond(
      "SELECT username FROM all_users WHERE username NOT IN ('SYS','SYSTEM','OUTLN','DBSNMP','APPQOSSYS','MDSYS',"
      "'XDB','WMSYS','CTXSYS','OLAPSYS','ORDDATA','ORDSYS','ORDPLUGINS','SI_INFORMTN_SCHEMA','AUDSYS',"
      "'GSMADMIN_INTERNAL','OJVMSYS','DVSYS','LBACSYS','ANONYMOUS','GGSYS','GSMCATUSER','SYSBACKUP','SYSDG','SYSKM',"
      "'SYSRAC','XS$NULL') ORDER BY username",
      {.rows = rows_of({{ora_text("HR")}, {ora_text("")}, {ora_null()}, {ora_text("SALES")}})});
  // Of the four rows, the one with an empty name and the one with a null name are dropped, which
  // leaves two schemas in server order.
  EXPECT_EQ(oracle_list_schemas(handle, cancel), (std::vector<std::string>{"HR", "SALES"}));
}

TEST_F(OracleCatalogTest, TablesThenRoutinesWithTheOwnerUpperCasedByTheServer) {
  // The quote in O'Neil is doubled inside the SQL literal, so the name cannot end it. Upper-casing
  // is left to the server, and the results below keep the owner as the caller wrote it.
  const std::string tables =
      "SELECT table_name, 'BASE TABLE' AS table_type FROM all_tables WHERE owner = UPPER('O''Neil') UNION ALL SELECT "
      "view_name, 'VIEW' AS table_type FROM all_views WHERE owner = UPPER('O''Neil') ORDER BY 1";
  const std::string routines =
      "SELECT object_name, object_type FROM all_objects WHERE owner = UPPER('O''Neil') AND object_type IN "
      "('PROCEDURE','FUNCTION','PACKAGE') ORDER BY object_name";
  server->respond(tables, {.rows = rows_of({{ora_text("EMP"), ora_text("BASE TABLE")}, {ora_text("V_EMP"), ora_text("VIEW")}})});
  server->respond(routines, {.rows = rows_of({{ora_text("PAY"), ora_text("PACKAGE")}, {ora_text("RAISE"), ora_null()}})});
  // Tables and views come first, then routines, each in the order of its own query. RAISE has a
  // null type and is listed as a FUNCTION.
  EXPECT_EQ(oracle_list_tables(handle, "O'Neil", cancel),
            (std::vector<TableInfo>{{"EMP", "O'Neil", "BASE TABLE"}, {"V_EMP", "O'Neil", "VIEW"},
                                    {"PAY", "O'Neil", "PACKAGE"}, {"RAISE", "O'Neil", "FUNCTION"}}));
  // Registering the same statement again replaces its answer. A failed routine read does not fail
  // the call: the table and the view are still returned, hence 2.
  server->respond(routines, {.error = "ORA-01031: insufficient privileges"});
  EXPECT_EQ(oracle_list_tables(handle, "O'Neil", cancel).size(), 2u);
}

// A user query keeps at most kMaxResultRows + 1 rows; a catalog read keeps
// every row, or a large owner would lose tables and routines without a word.
TEST_F(OracleCatalogTest, CatalogReadsKeepEveryRowPastTheUserQueryCap) {
  // Each list alone is past the cap of kMaxResultRows + 1, so a cut in either read would show.
  constexpr std::size_t kRows = kMaxResultRows + 50;
  std::vector<std::vector<OracleValue>> tables;
  std::vector<std::vector<OracleValue>> routines;
  for (std::size_t i = 0; i < kRows; ++i) {
    tables.push_back({ora_text("T" + std::to_string(i)), ora_text("BASE TABLE")});
    routines.push_back({ora_text("P" + std::to_string(i)), ora_text("PROCEDURE")});
  }
  server->respond(
      "SELECT table_name, 'BASE TABLE' AS table_type FROM all_tables WHERE owner = UPPER('HR') UNION ALL SELECT "
      "view_name, 'VIEW' AS table_type FROM all_views WHERE owner = UPPER('HR') ORDER BY 1",
      {.rows = rows_of(tables)});
  server->respond(
      "SELECT object_name, object_type FROM all_objects WHERE owner = UPPER('HR') AND object_type IN "
      "('PROCEDURE','FUNCTION','PACKAGE') ORDER BY object_name",
      {.rows = rows_of(routines)});
  const std::vector<TableInfo> listed = oracle_list_tables(handle, "HR", cancel);
  // Both reads must be whole to reach this total. The two checks that follow look at the last
  // table, at index kRows - 1, and the last routine, at the very end.
  ASSERT_EQ(listed.size(), 2 * kRows);
  EXPECT_EQ(listed[kRows - 1].name, "T" + std::to_string(kRows - 1));
  EXPECT_EQ(listed.back(), (TableInfo{"P" + std::to_string(kRows - 1), "HR", "PROCEDURE"}));
  // The same rows through a user query's fetch stop at the cap.
  EXPECT_EQ(oracle_query_rows(handle,
                              "SELECT object_name, object_type FROM all_objects WHERE owner = UPPER('HR') AND "
                              "object_type IN ('PROCEDURE','FUNCTION','PACKAGE') ORDER BY object_name",
                              cancel)
                .rows.size(),
            kMaxResultRows + 1);
}

TEST_F(OracleCatalogTest, TableDetailsQueriesAndGathering) {
  // The type text is assembled in SQL: precision 10 with scale 0 gives NUMBER(10), with scale 2 it
  // gives NUMBER(10,2), and character types carry their length in characters. The LEFT JOIN keeps
  // columns outside the primary key, with is_pk as N.
  const std::string columns =
      "SELECT c.column_name, c.data_type || CASE WHEN c.data_type IN ('VARCHAR2','CHAR','NVARCHAR2','NCHAR') THEN '(' "
      "|| c.char_length || ')' WHEN c.data_type = 'NUMBER' AND c.data_precision IS NOT NULL THEN '(' || "
      "c.data_precision || CASE WHEN c.data_scale IS NOT NULL AND c.data_scale > 0 THEN ',' || c.data_scale ELSE '' "
      "END || ')' ELSE '' END AS data_type, c.nullable, CASE WHEN pk.column_name IS NOT NULL THEN 'Y' ELSE 'N' END "
      "AS is_pk, CASE WHEN c.identity_column = 'YES' THEN 'Y' ELSE 'N' END AS is_identity FROM all_tab_columns c "
      "LEFT JOIN ( SELECT acc.column_name FROM all_constraints ac JOIN all_cons_columns acc ON ac.constraint_name = "
      "acc.constraint_name AND ac.owner = acc.owner WHERE ac.constraint_type = 'P' AND ac.owner = UPPER('hr') AND "
      "ac.table_name = UPPER('orders') ) pk ON c.column_name = pk.column_name WHERE c.owner = UPPER('hr') AND "
      "c.table_name = UPPER('orders') ORDER BY c.column_id";
  // Sorting by constraint and then position keeps the columns of one key together and in key
  // order, which matters for keys over several columns.
  const std::string keys =
      "SELECT ac.constraint_name, ac.constraint_type, acc.column_name, acc.position FROM all_constraints ac JOIN "
      "all_cons_columns acc ON ac.constraint_name = acc.constraint_name AND ac.owner = acc.owner WHERE ac.owner = "
      "UPPER('hr') AND ac.table_name = UPPER('orders') AND ac.constraint_type IN ('P','U') ORDER BY "
      "ac.constraint_type, ac.constraint_name, acc.position";
  // Matching positions pairs each column with the one it refers to. Without that condition a key
  // over two columns would give four rows, two of them wrong pairs.
  const std::string foreign_keys =
      "SELECT ac.constraint_name, acc.column_name, acc.position, ac_r.owner AS ref_schema, ac_r.table_name AS "
      "ref_table, acc_r.column_name AS ref_column, ac.delete_rule, ac.status FROM all_constraints ac JOIN "
      "all_cons_columns acc ON ac.constraint_name = acc.constraint_name AND ac.owner = acc.owner JOIN "
      "all_constraints ac_r ON ac.r_constraint_name = ac_r.constraint_name AND ac.r_owner = ac_r.owner JOIN "
      "all_cons_columns acc_r ON ac_r.constraint_name = acc_r.constraint_name AND ac_r.owner = acc_r.owner AND "
      "acc.position = acc_r.position WHERE ac.constraint_type = 'R' AND ac.owner = UPPER('hr') AND ac.table_name = "
      "UPPER('orders') ORDER BY ac.constraint_name, acc.position";
  const std::string indexes =
      "SELECT ai.index_name, ai.uniqueness, aic.column_name, aic.column_position FROM all_indexes ai JOIN "
      "all_ind_columns aic ON ai.index_name = aic.index_name AND ai.owner = aic.index_owner WHERE ai.owner = "
      "UPPER('hr') AND ai.table_name = UPPER('orders') ORDER BY ai.index_name, aic.column_position";
  const std::string comment =
      "SELECT comments FROM all_tab_comments WHERE owner = UPPER('hr') AND table_name = UPPER('orders')";
  server->respond(columns, {.rows = rows_of({{ora_text("ID"), ora_text("NUMBER(10)"), ora_text("N"), ora_text("Y"), ora_text("Y")},
                                             {ora_text("TOTAL"), ora_text("NUMBER(10,2)"), ora_text("Y"), ora_text("N"), ora_text("N")}})});
  // The primary key comes first here but second in the expected result, so the order of the
  // returned keys is not simply that of the rows.
  server->respond(keys, {.rows = rows_of({{ora_text("PK_ORDERS"), ora_text("P"), ora_text("ID"), ora_number("1")},
                                          {ora_text("AK_ORDERS"), ora_text("U"), ora_text("CODE"), ora_number("1")}})});
  server->respond(foreign_keys,
                  {.rows = rows_of({{ora_text("FK_ORDERS_CUST"), ora_text("CUST_ID"), ora_number("1"), ora_text("HR"),
                                     ora_text("CUSTOMERS"), ora_text("ID"), ora_text("CASCADE"), ora_text("ENABLED")}})});
  // Only one of these three indexes is expected back. The first has the foreign key's name in
  // lower case, so that match ignores case, and the system-named SYS_C0012345 is left out too. The
  // lower-case unique on the remaining one must still count as unique.
  server->respond(indexes, {.rows = rows_of({{ora_text("fk_orders_cust"), ora_text("NONUNIQUE"), ora_text("CUST_ID")},
                                             {ora_text("IDX_ORDERS_DATE"), ora_text("unique"), ora_text("CREATED")},
                                             {ora_text("SYS_C0012345"), ora_text("UNIQUE"), ora_text("ID")}})});
  // A comment that cannot be read leaves the field empty; the rest of the structure must still be
  // returned.
  server->respond(comment, {.error = "ORA-00942: table or view does not exist"});
  TableStructure structure = oracle_table_details(handle, "hr", "orders", cancel);
  // Fixes the number and the order of the statements: five reads, each sent once, with the comment
  // last.
  EXPECT_EQ(server->queries(), (std::vector<std::string>{columns, keys, foreign_keys, indexes, comment}));
  EXPECT_EQ(structure.columns[0], (ColumnInfo{.name = "ID", .data_type = "NUMBER(10)", .is_primary_key = true,
                                              .is_auto_increment = true}));
  EXPECT_EQ(structure.keys, (std::vector<KeyInfo>{{"AK_ORDERS", "U", {"CODE"}}, {"PK_ORDERS", "P", {"ID"}}}));
  // on_update stays empty because Oracle has no such action on foreign keys, and the query reads
  // only delete_rule.
  EXPECT_EQ(structure.foreign_keys,
            (std::vector<ForeignKeyInfo>{{.name = "FK_ORDERS_CUST", .columns = {"CUST_ID"}, .referenced_schema = "HR",
                                          .referenced_table = "CUSTOMERS", .referenced_columns = {"ID"},
                                          .on_delete = "CASCADE", .on_update = std::nullopt}}));
  // column_lengths runs parallel to columns, so one column has one entry, empty as no prefix
  // length applies.
  EXPECT_EQ(structure.indexes, (std::vector<IndexInfo>{{.name = "IDX_ORDERS_DATE", .columns = {"CREATED"},
                                                        .is_unique = true, .column_lengths = {std::nullopt}}}));
  EXPECT_FALSE(structure.comment);
}

TEST_F(OracleCatalogTest, ObjectDdlAsksDbmsMetadataForTheRightKind) {
  struct Case {
    std::string_view type;
    std::string kind;
  };
  // Type names match in either case. ROUTINE, which names no exact kind, is read as FUNCTION, and
  // BASE TABLE, the type given in table listings, becomes TABLE.
  for (const Case& c : std::initializer_list<Case>{{"PACKAGE", "PACKAGE"},
                                                   {"package", "PACKAGE"},
                                                   {"function", "FUNCTION"},
                                                   {"ROUTINE", "FUNCTION"},
                                                   {"PROCEDURE", "PROCEDURE"},
                                                   {"VIEW", "VIEW"},
                                                   {"BASE TABLE", "TABLE"}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(oracle_ddl_kind(c.type), c.kind);
  }
  server->respond("SELECT DBMS_LOB.SUBSTR(DBMS_METADATA.GET_DDL('PACKAGE', 'pay', 'hr'), 32767, 1) FROM DUAL",
                  {.rows = rows_of({{ora_text("CREATE OR REPLACE PACKAGE \"HR\".\"PAY\" AS END;")}})});
  EXPECT_EQ(oracle_object_ddl(handle, "hr", "pay", "PACKAGE", cancel), "CREATE OR REPLACE PACKAGE \"HR\".\"PAY\" AS END;");
  try {
    // No DDL text is registered for this view. The caller gets a message that names the kind of
    // object.
    oracle_object_ddl(handle, "hr", "v", "VIEW", cancel);
    FAIL() << "no failure";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: Could not read CREATE VIEW statement");
  }
  // The message above does not show what was asked, so the last statement sent is checked as well:
  // kind, then object name, then owner.
  EXPECT_EQ(server->queries().back(),
            "SELECT DBMS_LOB.SUBSTR(DBMS_METADATA.GET_DDL('VIEW', 'v', 'hr'), 32767, 1) FROM DUAL");
}

}  // namespace
}  // namespace quorvel::db::oracle

/*
 * Checks the SQL Server catalog readers against a scripted fake server: the exact query text they
 * send, and the structures they build from the rows it returns. A test registers a reply under a
 * statement's text, calls a reader through the shared handle, then compares the result or the
 * recorded statements. Because replies are looked up by text, a reader whose wording drifts misses
 * its reply and the test fails. Where the text is generated and long, the reader runs once without
 * a reply so that the text can be captured, then again with a reply registered under it.
 */
#include "db/sqlserver/sqlserver_catalog.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "fakes/fake_sqlserver.hpp"

namespace quorvel::db::sqlserver {
namespace {

using fakes::bool_cell;
using fakes::FakeResultSet;
using fakes::FakeSqlServer;
using fakes::int_cell;
using fakes::null_cell;
using fakes::text_cell;

// This must match the pool's reset text character for character, because queries() drops
// statements by comparing with it. If the two drift apart, the resets would show up among the
// catalog texts and the count and back() checks below would fail.
constexpr const char* kReset = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";

// Builds a result set whose columns are named c0, c1 and so on and all typed nvarchar, whatever
// cells the rows hold. The width comes from the first row, so later rows may be shorter, which the
// column test uses to feed in a malformed row.
FakeResultSet rows_of(std::vector<std::vector<odbc::Cell>> rows) {
  FakeResultSet set;
  // With no rows at all there is no rows[0] to measure, so the width is taken as 0 and the set
  // ends up without columns.
  for (std::size_t i = 0; i < (rows.empty() ? 0 : rows[0].size()); ++i)
    set.columns.push_back(fakes::fake_column("c" + std::to_string(i), "nvarchar"));
  // The move has to follow the loop, which still reads rows[0] on each pass.
  set.rows = std::move(rows);
  return set;
}

struct SqlServerCatalogTest : ::testing::Test {
  std::shared_ptr<FakeSqlServer> server = std::make_shared<FakeSqlServer>();
  // Members are initialized in the order they are declared, so server must stay above handle: the
  // pool is built around that same fake, and the tests script and inspect it through server.
  SqlServerHandle handle{.database = "sales", .pool = make_sqlserver_pool(server, {}), .timeout_secs = 5};
  core::CancelToken cancel;

  // The catalog texts sent, without the session resets between them.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& sql : server->sql_sent())
      if (sql != kReset) out.push_back(sql);
    return out;
  }
};

// A quote inside a name is doubled, so O'Brien becomes N'O''Brien'. The bracket and percent sign
// in a]b% stay as they are, since the name is compared with = inside a string literal and is
// neither a bracketed identifier nor a LIKE pattern.
TEST_F(SqlServerCatalogTest, ColumnQueryEmbedsNamesAsUnicodeLiterals) {
  server->respond(
      "SELECT c.name, CASE WHEN ty.name IN ('varchar', 'char', 'varbinary', 'binary') THEN ty.name + '(' + CASE WHEN "
      "c.max_length = -1 THEN 'max' ELSE CAST(c.max_length AS varchar(10)) END + ')' WHEN ty.name IN ('nvarchar', "
      "'nchar') THEN ty.name + '(' + CASE WHEN c.max_length = -1 THEN 'max' ELSE CAST(c.max_length / 2 AS "
      "varchar(10)) END + ')' WHEN ty.name IN ('decimal', 'numeric') THEN ty.name + '(' + CAST(c.precision AS "
      "varchar(10)) + ',' + CAST(c.scale AS varchar(10)) + ')' WHEN ty.name IN ('datetime2', 'datetimeoffset', "
      "'time') THEN ty.name + '(' + CAST(c.scale AS varchar(10)) + ')' ELSE ty.name END AS data_type, "
      "c.is_nullable, dc.definition AS default_value, CASE WHEN pk.column_id IS NOT NULL THEN 1 ELSE 0 END AS "
      "is_pk, c.is_identity AS is_auto FROM sys.columns c INNER JOIN sys.types ty ON c.user_type_id = "
      "ty.user_type_id INNER JOIN sys.objects o ON c.object_id = o.object_id INNER JOIN sys.schemas s ON "
      "o.schema_id = s.schema_id LEFT JOIN sys.default_constraints dc ON c.default_object_id = dc.object_id LEFT "
      "JOIN ( SELECT ic.object_id, ic.column_id FROM sys.indexes i INNER JOIN sys.index_columns ic ON i.object_id "
      "= ic.object_id AND i.index_id = ic.index_id WHERE i.is_primary_key = 1 ) pk ON c.object_id = pk.object_id "
      "AND c.column_id = pk.column_id WHERE s.name = N'O''Brien' AND o.name = N'a]b%' AND o.type IN ('U', 'V') "
      "ORDER BY c.column_id",
      {.result_sets = {rows_of({{text_cell("id"), text_cell("int"), bool_cell(false), null_cell(), int_cell(1), bool_cell(true)},
                                {int_cell(5), text_cell("int")},
                                {text_cell("name"), text_cell("nvarchar(50)"), bool_cell(true), text_cell("('x')"),
                                 int_cell(0), bool_cell(false)}})}});
  auto columns = sqlserver_list_columns(handle, "O'Brien", "a]b%", cancel);
  // Three rows were served but two columns are expected: the middle row has two cells instead of
  // six and is skipped without failing the whole read.
  ASSERT_EQ(columns.size(), 2u);
  // Fields left out of the initializer compare at their defaults, so this also checks that id,
  // with is_nullable false and a NULL default, comes back as not nullable and without a default
  // value.
  EXPECT_EQ(columns[0], (ColumnInfo{.name = "id", .data_type = "int", .is_primary_key = true, .is_auto_increment = true}));
  EXPECT_EQ(columns[1], (ColumnInfo{.name = "name", .data_type = "nvarchar(50)", .is_nullable = true,
                                    .default_value = "('x')"}));
}

TEST_F(SqlServerCatalogTest, SchemasAndTablesWithRoutines) {
  // DB_OWNER, guest and sys are filtered out after the query, and the capitals show that the
  // comparison disregards case. The schema named db survives, so sharing its first letters with a
  // dropped name is not enough to be hidden.
  server->respond("SELECT name FROM sys.schemas ORDER BY name",
                  {.result_sets = {rows_of({{text_cell("DB_OWNER")}, {text_cell("db")}, {text_cell("dbo")},
                                            {text_cell("guest")}, {text_cell("sys")}})}});
  EXPECT_EQ(sqlserver_list_schemas(handle, cancel), (std::vector<std::string>{"db", "dbo"}));

  server->respond(
      "SELECT t.name, 'BASE TABLE' AS table_type FROM sys.tables t INNER JOIN sys.schemas s ON t.schema_id = "
      "s.schema_id WHERE s.name = N'dbo' UNION ALL SELECT v.name, 'VIEW' AS table_type FROM sys.views v INNER JOIN "
      "sys.schemas s ON v.schema_id = s.schema_id WHERE s.name = N'dbo' ORDER BY 1",
      {.result_sets = {rows_of({{text_cell("orders"), text_cell("BASE TABLE")}, {text_cell("v_orders"), text_cell("VIEW")}})}});
  // Kept in a variable because the same text gets two replies in this test: rows first, then an
  // error that takes their place.
  const std::string routines =
      "SELECT o.name, o.type FROM sys.objects o INNER JOIN sys.schemas s ON o.schema_id = s.schema_id WHERE s.name = "
      "N'dbo' AND o.type IN ('P', 'FN', 'IF', 'TF', 'FS', 'FT') ORDER BY o.name";
  // Type codes are turned into the words shown to callers: IF becomes FUNCTION, and P becomes
  // PROCEDURE even with the trailing blank that the two-character type column of sys.objects pads
  // it with.
  server->respond(routines, {.result_sets = {rows_of({{text_cell("f_total"), text_cell("IF")}, {text_cell("p_load"), text_cell("P ")}})}});
  EXPECT_EQ(sqlserver_list_tables(handle, "dbo", cancel),
            (std::vector<TableInfo>{{"orders", "dbo", "BASE TABLE"}, {"v_orders", "dbo", "VIEW"},
                                    {"f_total", "dbo", "FUNCTION"}, {"p_load", "dbo", "PROCEDURE"}}));

  // A failing routine query does not fail the listing. The table and the view from the first query
  // are still returned, hence 2 entries instead of 4.
  server->respond(routines, {.error = "permission denied"});
  EXPECT_EQ(sqlserver_list_tables(handle, "dbo", cancel).size(), 2u);
}

// Runs the reader twice. The first call has no replies and serves to record the generated
// statements; those texts then become the keys for the replies that the second call reads.
TEST_F(SqlServerCatalogTest, TableDetailsGathersKeysForeignKeysIndexesAndComment) {
  // Answer every detail query by its opening words.
  auto sent_with = [&](std::string_view start) {
    for (const auto& sql : queries())
      if (sql.starts_with(start)) return sql;
    return std::string();
  };
  sqlserver_table_details(handle, "dbo", "t", cancel);
  // The key and index queries both open with i.name, so the prefixes reach into the second column
  // to tell them apart.
  const std::string keys_sql = sent_with("SELECT i.name, CASE");
  const std::string fks_sql = sent_with("SELECT fk.name");
  const std::string indexes_sql = sent_with("SELECT i.name, i.is_unique");
  const std::string comment_sql = sent_with("SELECT CAST(ep.value");
  // One call sends five statements; the four captured above are the ones this test goes on to
  // answer.
  EXPECT_EQ(queries().size(), 5u);
  EXPECT_EQ(comment_sql,
            "SELECT CAST(ep.value AS nvarchar(max)) FROM sys.extended_properties ep INNER JOIN sys.tables t ON "
            "ep.major_id = t.object_id INNER JOIN sys.schemas s ON t.schema_id = s.schema_id WHERE ep.name = "
            "N'MS_Description' AND ep.minor_id = 0 AND s.name = N'dbo' AND t.name = N't'");
  EXPECT_TRUE(keys_sql.ends_with("WHERE s.name = N'dbo' AND t.name = N't' AND (i.is_primary_key = 1 OR "
                                 "i.is_unique_constraint = 1) ORDER BY key_type, i.name, ic.key_ordinal"));
  EXPECT_TRUE(indexes_sql.ends_with("AND i.is_primary_key = 0 AND i.is_unique_constraint = 0 AND i.type > 0 ORDER "
                                    "BY i.name, ic.key_ordinal"));

  // The query yields one row per key column, and rows with the same name are folded together: PK_T
  // with a and then b becomes one key over {a, b}. The row with a blank name is dropped, and the
  // result is in name order, so AK_T precedes PK_T although it was served second.
  server->respond(keys_sql, {.result_sets = {rows_of({{text_cell("PK_T"), text_cell("PRIMARY KEY"), text_cell("a")},
                                                      {text_cell("PK_T"), text_cell("PRIMARY KEY"), text_cell("b")},
                                                      {text_cell("AK_T"), text_cell("UNIQUE"), text_cell("c")},
                                                      {text_cell(""), text_cell("UNIQUE"), text_cell("d")}})}});
  // Two rows of one constraint become a single foreign key. The local columns u1 and u2 are both
  // kept, while the referenced column id, repeated on both rows, is listed once.
  server->respond(fks_sql, {.result_sets = {rows_of({{text_cell("FK_T_U"), text_cell("u1"), int_cell(1), text_cell("dbo"),
                                                      text_cell("u"), text_cell("id"), text_cell("CASCADE"), text_cell("NO_ACTION")},
                                                     {text_cell("FK_T_U"), text_cell("u2"), int_cell(2), text_cell("dbo"),
                                                      text_cell("u"), text_cell("id"), text_cell("CASCADE"), text_cell("NO_ACTION")}})}});
  // The first index carries the name of the foreign key FK_T_U and is left out of the result, so
  // the lookup of indexes depends on the foreign keys already read. IX_T folds its two rows into
  // the columns c and d.
  server->respond(indexes_sql, {.result_sets = {rows_of({{text_cell("FK_T_U"), bool_cell(false), text_cell("u1")},
                                                         {text_cell("IX_T"), bool_cell(true), text_cell("c")},
                                                         {text_cell("IX_T"), bool_cell(true), text_cell("d")}})}});
  // The comment is optional: an error from its query leaves the field empty while the keys,
  // foreign keys and indexes are still delivered.
  server->respond(comment_sql, {.error = "no access"});
  TableStructure structure = sqlserver_table_details(handle, "dbo", "t", cancel);
  EXPECT_EQ(structure.keys, (std::vector<KeyInfo>{{"AK_T", "UNIQUE", {"c"}}, {"PK_T", "PRIMARY KEY", {"a", "b"}}}));
  EXPECT_EQ(structure.foreign_keys, (std::vector<ForeignKeyInfo>{{.name = "FK_T_U", .columns = {"u1", "u2"},
                                                                  .referenced_schema = "dbo", .referenced_table = "u",
                                                                  .referenced_columns = {"id"}, .on_delete = "CASCADE",
                                                                  .on_update = "NO_ACTION"}}));
  EXPECT_EQ(structure.indexes, (std::vector<IndexInfo>{{.name = "IX_T", .columns = {"c", "d"}, .is_unique = true,
                                                        .column_lengths = {std::nullopt, std::nullopt}}}));
  EXPECT_FALSE(structure.comment);
}

// The kind is given in differing case and decides the list of type codes in the WHERE clause: view
// selects V, PROCEDURE selects P, and Routine selects the five function codes.
TEST_F(SqlServerCatalogTest, DefinitionsByKind) {
  const std::string view_sql =
      "SELECT COALESCE(m.definition, OBJECT_DEFINITION(o.object_id)) AS ddl FROM sys.objects o INNER JOIN "
      "sys.schemas s ON o.schema_id = s.schema_id LEFT JOIN sys.sql_modules m ON o.object_id = m.object_id WHERE "
      "s.name = N'dbo' AND o.name = N'v' AND o.type IN ('V')";
  server->respond(view_sql, {.result_sets = {rows_of({{text_cell("CREATE VIEW v AS SELECT 1")}})}});
  EXPECT_EQ(sqlserver_object_ddl(handle, "dbo", "v", "view", cancel), "CREATE VIEW v AS SELECT 1");

  // Nothing is registered for p, so no definition comes back and the reader throws. The statement
  // was recorded before that, which is why the next line can still inspect it.
  EXPECT_THROW(sqlserver_object_ddl(handle, "dbo", "p", "PROCEDURE", cancel), core::AppError);
  EXPECT_TRUE(queries().back().ends_with("o.name = N'p' AND o.type IN ('P')"));
  try {
    sqlserver_object_ddl(handle, "dbo", "f", "Routine", cancel);
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: Could not read CREATE ROUTINE statement");
  }
  EXPECT_TRUE(queries().back().ends_with("o.type IN ('FN', 'IF', 'TF', 'FS', 'FT')"));

  const std::string table_ddl = "CREATE TABLE [dbo].[t] (\n  [id] int IDENTITY(1,1) NOT NULL,\n  [name] nvarchar(50) NULL DEFAULT ('x'),\n);";
  // This call is expected to fail; it is made for its side effect of recording the long CREATE
  // TABLE query, which is then used as the key for the two replies below.
  EXPECT_THROW(sqlserver_object_ddl(handle, "dbo", "t", "BASE TABLE", cancel), core::AppError);
  std::string create_sql = queries().back();
  EXPECT_TRUE(create_sql.starts_with("SELECT CASE WHEN o.type = 'U' THEN ( SELECT 'CREATE TABLE ' + QUOTENAME(s.name)"));
  EXPECT_TRUE(create_sql.ends_with("WHERE s.name = N'dbo' AND o.name = N't' AND o.type IN ('U', 'V')"));
  server->respond(create_sql, {.result_sets = {rows_of({{text_cell(table_ddl)}})}});
  EXPECT_EQ(sqlserver_object_ddl(handle, "dbo", "t", "BASE TABLE", cancel), table_ddl);
  // Replaces the earlier reply under the same text. A definition made of nothing but whitespace
  // counts as missing and gives the same kind of error as no row at all.
  server->respond(create_sql, {.result_sets = {rows_of({{text_cell(" \n ")}})}});
  try {
    sqlserver_object_ddl(handle, "dbo", "t", "BASE TABLE", cancel);
    FAIL() << "blank definition accepted";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: Could not read CREATE TABLE statement");
  }
}

// Without a reply the reader returns the database stored in the handle, sales. Once the server
// names one, its answer wins, so hr is returned although the handle is unchanged.
TEST_F(SqlServerCatalogTest, CurrentDatabaseFallsBackToTheHandles) {
  EXPECT_EQ(sqlserver_current_database(handle, cancel), "sales");
  server->respond("SELECT DB_NAME() AS db", {.result_sets = {rows_of({{text_cell("hr")}})}});
  EXPECT_EQ(sqlserver_current_database(handle, cancel), "hr");
}

}  // namespace
}  // namespace quorvel::db::sqlserver

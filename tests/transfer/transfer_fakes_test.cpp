// Export, SQL-insert and CSV import on SQL Server and Oracle through the
// fake clients: the exact files written (literals, preludes) and the
// requests the servers receive (GO pieces, batched row inserts, bytes
// refused).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "db/connection/connection_target.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_oracle.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "transfer/csv_import.hpp"
#include "transfer/data_export.hpp"
#include "transfer/sql_insert_import.hpp"

namespace quorvel::transfer {
namespace {

namespace fs = std::filesystem;

// Drives the import and export code against an in-memory SQL Server. A test scripts replies by
// statement text with respond(), runs one transfer, then checks the file written or the requests
// returned by sent().
struct SqlServerTransfer : ::testing::Test {
  void SetUp() override {
    // Scripted before the provider is opened, so that a version query made during opening finds
    // its answer.
    server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                                          .rows = {{fakes::text_cell("Microsoft SQL Server 2022")}}}}});
    connection.provider = db::open_sqlserver_with(
        db::ConnectionTarget{.db_type = db::DbType::kSqlserver, .host = "h", .port = 1433, .username = "sa",
                             .database = "shop", .timeout_secs = 30},
        "secret", server);
    // Whatever opening the connection sent is counted here, so that sent() can leave it out and a
    // test compares just its own traffic.
    opened = server->requests().size();
  }
  // Copies the fake's log and drops the first `opened` entries. It covers everything since SetUp,
  // so a test that runs two imports sees the requests of both.
  std::vector<fakes::FakeSqlServerRequest> sent() const {
    auto all = server->requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(opened), all.end()};
  }

  // Shared with the provider opened in SetUp: the test keeps this handle to script replies and
  // read the log while the connection uses the same fake.
  std::shared_ptr<fakes::FakeSqlServer> server = std::make_shared<fakes::FakeSqlServer>();
  db::LiveConnection connection;
  core::Runtime runtime;
  testing::TempDir folder;
  std::size_t opened = 0;
};

TEST_F(SqlServerTransfer, ExportsInsertBatchesWithNationalLiteralsAndTheBracketPrelude) {
  // The rows cover a quote, a backslash and a non-ASCII letter in one text, then NULL and an empty
  // text, which must stay distinct in the file. The scripted statement has to equal the request's
  // `sql` below.
  server->respond("SELECT id, name, ok FROM people",
                  {.result_sets = {{.columns = {fakes::fake_column("id", "int"), fakes::fake_column("name", "nvarchar"),
                                                fakes::fake_column("ok", "bit")},
                                    .rows = {{fakes::int_cell(1), fakes::text_cell("it's \\ ü"), fakes::bool_cell(true)},
                                             {fakes::int_cell(2), fakes::null_cell(), fakes::bool_cell(false)},
                                             {fakes::int_cell(3), fakes::text_cell(""), fakes::bool_cell(true)}}}}});
  const fs::path target = folder.path() / "people.sql";
  const std::uint64_t rows = export_to_file(
      runtime, connection,
      ExportRequest{.sql = "SELECT id, name, ok FROM people",
                    .table = db::TableRef{.schema = "dbo", .name = "peo]ple"},
                    .format = ExportFormat::kSql,
                    .file_path = target.string(),
                    .sql_options = SqlExportOptions{.batch_size = 2, .include_truncate = true}},
      30, db::DbType::kSqlserver);
  EXPECT_EQ(rows, 3u);
  // A batch size of 2 splits three rows into INSERTs of two and one, with the TRUNCATE once at the
  // top. The `]` in the table name is doubled inside the brackets, the quote is doubled, the
  // backslash stays single, and bit values become 1 and 0.
  EXPECT_EQ(testing::read_file_text(target),
            "TRUNCATE TABLE [dbo].[peo]]ple];\n"
            "INSERT INTO [dbo].[peo]]ple] ([id], [name], [ok]) VALUES (1, N'it''s \\ ü', 1), (2, NULL, 0);\n"
            "INSERT INTO [dbo].[peo]]ple] ([id], [name], [ok]) VALUES (3, N'', 1);\n");
  // Counts the folder's entries, since a default-constructed iterator is the end: the finished
  // file must be the sole one, with no temporary file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(SqlServerTransfer, ExportCapsAnInsertAtTheThousandRowValuesTheServerTakes) {
  fakes::FakeResultSet rows{.columns = {fakes::fake_column("id", "int")}};
  // One row more than SQL Server accepts in a single VALUES list, while the request below asks for
  // 5000 per statement. The cap therefore has to override the requested batch size.
  for (int id = 1; id <= 1001; ++id) rows.rows.push_back({fakes::int_cell(id)});
  server->respond("SELECT id FROM n", {.result_sets = {rows}});
  const fs::path target = folder.path() / "n.sql";
  EXPECT_EQ(export_to_file(runtime, connection,
                           ExportRequest{.sql = "SELECT id FROM n",
                                         .table = db::TableRef{.schema = "dbo", .name = "n"},
                                         .format = ExportFormat::kSql,
                                         .file_path = target.string(),
                                         .sql_options = SqlExportOptions{.batch_size = 5000}},
                           30, db::DbType::kSqlserver),
            1001u);
  // The first value has no comma before it, so it is written apart from the loop, which appends
  // \", (2)\" to \", (1000)\". Row 1001 must then open a second statement of its own.
  std::string first = "INSERT INTO [dbo].[n] ([id]) VALUES (1)";
  for (int id = 2; id <= 1000; ++id) first += ", (" + std::to_string(id) + ")";
  EXPECT_EQ(testing::read_file_text(target), first + ";\nINSERT INTO [dbo].[n] ([id]) VALUES (1001);\n");
}

// A CSV field that is not UTF-8 (a MySQL export's raw binary value).
fs::path csv_with_raw_bytes(const testing::TempDir& folder) {
  const fs::path file = folder.path() / "raw.csv";
  // The byte 0xFF cannot occur in UTF-8, so the second field of the data row is invalid while the
  // header and the first field are plain text.
  testing::write_file_text(file, "id,b\n1,\xFF\x01\n");
  return file;
}

// The import's refusal; "imported" when there was none.
std::string import_refusal(core::Runtime& runtime, db::LiveConnection& connection, const ImportCsvRequest& request) {
  // Just AppError is turned into text; another exception type leaves the helper and fails the
  // test. The row count is dropped, as callers look at the refusal alone.
  try {
    import_csv_file(runtime, connection, request);
  } catch (const core::AppError& error) {
    return error.display();
  }
  return "imported";
}

// SQL Server would store a varbinary in a text column as other characters:
// bytes are refused before any INSERT is sent.
TEST_F(SqlServerTransfer, CsvBytesThatAreNotUtf8AreRefusedBeforeAnyInsert) {
  const std::string refusal =
      import_refusal(runtime, connection,
                     {.table = {.schema = "dbo", .name = "t"}, .file_path = csv_with_raw_bytes(folder).string(),
                      .has_header = true});
  // The message quotes the refused row as a statement with its values filled in: the CSV field 1
  // is the text N'1', and the raw field is the binary literal 0xFF01.
  EXPECT_NE(refusal.find("INSERT INTO [dbo].[t] ([id], [b]) VALUES (N'1', 0xFF01)"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("Value 2 holds bytes that are not UTF-8 text, which are not sent to SQL Server: a text "
                         "column would store them as other characters"),
            std::string::npos)
      << refusal;
  // Column names are text even where values may be bytes.
  const fs::path named = folder.path() / "named.csv";
  // Here the invalid byte is in the header and the data row is valid, so the error must come from
  // reading the column names. It gives the field's position counted from 1.
  testing::write_file_text(named, "id,\xFF\n1,2\n");
  EXPECT_EQ(import_refusal(runtime, connection,
                           {.table = {.schema = "dbo", .name = "t"}, .file_path = named.string(), .has_header = true}),
            "Store error: CSV error: field 2 of the header is not valid UTF-8");
  // Checks both imports above at once, because sent() reaches back to the opening of the
  // connection.
  for (const auto& request : sent()) EXPECT_FALSE(request.sql.starts_with("INSERT")) << request.sql;
}

TEST_F(SqlServerTransfer, ImportRunsEachGoPieceOfAKeptInsertAsItsOwnRequest) {
  const fs::path file = folder.path() / "dump.sql";
  // Of the four statements, two insert into people without a schema and count as dbo.people, the
  // import's target. SET NOCOUNT and the insert into sales.people make up the two skipped. GO is a
  // separator for client tools and not T-SQL, so it must not reach the server.
  testing::write_file_text(file,
             "SET NOCOUNT ON;\n"
             "INSERT INTO people (id) VALUES (1)\nGO\nINSERT INTO people (id) VALUES (2)\nGO\n"
             "INSERT INTO sales.people (id) VALUES (3);\n");
  const ImportSqlInsertsResult result = import_sql_insert_file(
      runtime, connection, {.table = {.schema = "dbo", .name = "people"}, .file_path = file.string()}, 30);
  EXPECT_EQ(result.imported, 2u);
  EXPECT_EQ(result.skipped, 2u);
  EXPECT_TRUE(result.errors.empty());
  std::vector<std::string> batches;
  for (const auto& request : sent()) {
    // Other kinds of statement are left out, so this test fixes the text, order and request kind
    // of the INSERTs but not what surrounds them.
    if (request.sql.starts_with("INSERT")) batches.push_back(request.kind + ": " + request.sql);
  }
  EXPECT_EQ(batches, (std::vector<std::string>{"executesql: INSERT INTO people (id) VALUES (1)",
                                                "executesql: INSERT INTO people (id) VALUES (2)"}));
}

TEST_F(SqlServerTransfer, CsvRowsGoBoundSeveralToAStatementInOneTransaction) {
  const fs::path file = folder.path() / "people.csv";
  // The quote in O'Neil needs no doubling because the value is bound, and the empty second field
  // of the last row is imported as NULL.
  testing::write_file_text(file, "id,name\n1,O'Neil\n2,\n");
  const std::uint64_t inserted = import_csv_file(
      runtime, connection,
      {.table = {.schema = "dbo", .name = "people"}, .file_path = file.string(), .has_header = true});
  EXPECT_EQ(inserted, 2u);
  // Each request as "kind: sql [values]".
  std::vector<std::string> seen;
  for (const auto& request : sent()) {
    // This conditional rollback is left out of the comparison, so the test does not depend on
    // whether or where it is sent.
    if (request.sql == "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION") continue;
    std::string line = request.kind + ": " + request.sql;
    for (const db::BoundValue& value : request.params) {
      line += " [" + value.text + "]";
    }
    seen.push_back(line);
  }
  // Four cells give three bound values: the NULL is part of the statement text and takes no
  // placeholder, so 2 is the third value. One BEGIN and one COMMIT enclose the whole file.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "batch: BEGIN TRANSACTION",
                      // Several rows to a statement; a NULL is written into the text.
                      "bound: INSERT INTO [dbo].[people] ([id], [name]) VALUES (?, ?), (?, NULL) [1] [O'Neil] [2]",
                      "batch: COMMIT TRANSACTION",
                  }));
}

// A deadlock victim loses its whole transaction: the rows committed so far in
// it are sent again, and the import still ends with the failing row's error.
TEST_F(SqlServerTransfer, RowsOfATransactionTheServerRolledBackAreSentAgain) {
  const fs::path file = folder.path() / "people.csv";
  std::string csv = "id\n";
  // With 101 rows, the first 100 share one statement and row 101 is left for a statement of its
  // own, which is the one scripted to fail.
  for (int id = 1; id <= 101; ++id) csv += std::to_string(id) + "\n";
  testing::write_file_text(file, csv);
  // The reply is matched by text, so the error hits just an INSERT with a single placeholder. The
  // 100-row statement has a longer text and succeeds.
  const std::string single = "INSERT INTO [dbo].[people] ([id]) VALUES (?)";
  server->respond(single, {.error = "Transaction (Process ID 52) was deadlocked on lock resources",
                           .error_ends_transaction = true});
  try {
    import_csv_file(runtime, connection,
                    {.table = {.schema = "dbo", .name = "people"}, .file_path = file.string(), .has_header = true});
    // Does not stop the test, so the sequence of requests is still compared when the import
    // wrongly succeeds.
    ADD_FAILURE() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_NE(error.display().find("was deadlocked"), std::string::npos) << error.display();
  }
  std::vector<std::string> seen;
  for (const auto& request : sent()) {
    if (request.sql == "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION") continue;
    // Shortens the long multi-row statement to a label to keep the expected list readable. The
    // label follows from the file's layout; the bound values are not checked here.
    seen.push_back(request.sql.starts_with("INSERT") && request.sql != single ? "INSERT of rows 1-100" : request.sql);
  }
  // Row 101 fails twice, each time taking rows 1-100 with it. The third transaction carries rows
  // 1-100 without row 101 and commits, after which the import reports the deadlock.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "BEGIN TRANSACTION", "INSERT of rows 1-100", single,
                      // The rolled-back rows again (no ROLLBACK: the server
                      // refuses one without a transaction), then row 101 alone.
                      "SELECT @@TRANCOUNT", "BEGIN TRANSACTION", "INSERT of rows 1-100", single,
                      // Rows 1-100 stay, as they would have one commit each.
                      "SELECT @@TRANCOUNT", "BEGIN TRANSACTION", "INSERT of rows 1-100",
                      "COMMIT TRANSACTION"}));
}

// The Oracle counterpart keeps no count of the opening calls. Tests that examine the traffic
// record calls().size() themselves just before the transfer and look at later entries.
struct OracleTransfer : ::testing::Test {
  void SetUp() override {
    connection.provider = db::open_oracle_with(
        db::ConnectionTarget{.db_type = db::DbType::kOracle, .host = "h", .port = 1521, .username = "hr",
                             .database = "XE", .timeout_secs = 5},
        "secret", server);
  }
  std::shared_ptr<fakes::FakeOracle> server = std::make_shared<fakes::FakeOracle>();
  db::LiveConnection connection;
  core::Runtime runtime;
  testing::TempDir folder;
};

// One row per INSERT whatever the batch: Oracle before 23c refuses a VALUES
// list of several rows.
TEST_F(OracleTransfer, ExportsATableWithQuotedNamesLiteralsAndPreludeOneRowPerInsert) {
  // The request below names a table and gives no `sql`, so the export has to build this SELECT
  // itself, with both names quoted. The scripted reply is found only if the text agrees.
  server->respond("SELECT * FROM \"HR\".\"ORDERS\"",
                  {.rows = {.columns = {"ID", "NOTE"},
                            .rows = {{fakes::ora_number("1"), fakes::ora_text("it's")},
                                     {fakes::ora_number("2"), fakes::ora_null()}}}});
  const fs::path target = folder.path() / "orders.sql";
  EXPECT_EQ(export_to_file(runtime, connection,
                           ExportRequest{.table = db::TableRef{.schema = "HR", .name = "ORDERS"},
                                         .format = ExportFormat::kSql,
                                         .file_path = target.string(),
                                         .sql_options = SqlExportOptions{.include_truncate = true}},
                           5, db::DbType::kOracle),
            2u);
  // Numbers are written bare and text in plain quotes without the N prefix used for SQL Server.
  // Each of the two rows has its own INSERT.
  EXPECT_EQ(testing::read_file_text(target),
            "TRUNCATE TABLE \"HR\".\"ORDERS\";\n"
            "INSERT INTO \"HR\".\"ORDERS\" (\"ID\", \"NOTE\") VALUES (1, 'it''s');\n"
            "INSERT INTO \"HR\".\"ORDERS\" (\"ID\", \"NOTE\") VALUES (2, NULL);\n");
}

TEST_F(OracleTransfer, RefusesCopyOutputBeforeRunningAnythingOrCreatingTheFile) {
  const fs::path target = folder.path() / "orders.sql";
  // Taken before the export so that calls made while connecting do not count. An equal count
  // afterwards shows that the refusal came before the query was run.
  const std::size_t calls_before = server->calls().size();
  try {
    export_to_file(runtime, connection,
                   ExportRequest{.sql = "SELECT 1 FROM dual",
                                 .format = ExportFormat::kSql,
                                 .file_path = target.string(),
                                 .sql_options = SqlExportOptions{.format_variant = SqlExportVariant::kCopyPostgres}},
                   5, db::DbType::kOracle);
    ADD_FAILURE() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: COPY export is only supported for PostgreSQL");
  }
  EXPECT_EQ(server->calls().size(), calls_before);
  // The refusal must also come before the output file is opened, or an empty file would be left
  // behind.
  EXPECT_FALSE(fs::exists(target));
}

// Oracle would store a RAW in a character column as its hexadecimal text.
TEST_F(OracleTransfer, CsvBytesThatAreNotUtf8AreRefusedBeforeAnyInsert) {
  const std::size_t calls_before = server->calls().size();
  const std::string refusal =
      import_refusal(runtime, connection,
                     {.table = {.schema = "HR", .name = "T"}, .file_path = csv_with_raw_bytes(folder).string(),
                      .has_header = true});
  EXPECT_NE(refusal.find("Value 2 holds bytes that are not UTF-8 text, which are not sent to Oracle"),
            std::string::npos)
      << refusal;
  const std::vector<fakes::FakeOracleCall> all = server->calls();
  // Starts at the recorded count, so only calls made by this import are examined; other statements
  // are allowed, an INSERT is not.
  for (std::size_t i = calls_before; i < all.size(); ++i) EXPECT_FALSE(all[i].sql.starts_with("INSERT")) << all[i].sql;
}

TEST_F(OracleTransfer, ImportPlacesUnqualifiedInsertsInTheSessionsCurrentSchema) {
  // An INSERT without a schema goes to the session's current schema, so the import must ask for it
  // before it can tell whether the statement belongs to the target table.
  const std::string current = "SELECT SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA') FROM DUAL";
  server->respond(current, {.rows = {.columns = {"SCHEMA"}, .rows = {{fakes::ora_text("HR")}}}});
  const fs::path file = folder.path() / "dump.sql";
  // With HR as the current schema, the unquoted `orders` means HR.ORDERS, since Oracle folds
  // unquoted names to upper case. The quoted form names the same table, and sales.orders is
  // another one and is skipped.
  testing::write_file_text(file,
                           "INSERT INTO orders (id) VALUES (1);\n"
                           "INSERT INTO \"HR\".\"ORDERS\" (id) VALUES (2);\n"
                           "INSERT INTO sales.orders (id) VALUES (3);\n");
  const std::size_t calls_before = server->calls().size();
  const ImportSqlInsertsResult result = import_sql_insert_file(
      runtime, connection, {.table = {.schema = "HR", .name = "ORDERS"}, .file_path = file.string()}, 5);
  EXPECT_EQ(result.imported, 2u);
  EXPECT_EQ(result.skipped, 1u);
  EXPECT_TRUE(result.errors.empty()) << ::testing::PrintToString(result.errors);
  std::vector<std::string> calls;
  const std::vector<fakes::FakeOracleCall> all = server->calls();
  for (std::size_t i = calls_before; i < all.size(); ++i) {
    // Calls of other kinds are ignored, so the expected list holds just the schema lookup and the
    // statements run.
    if (all[i].kind == "query" || all[i].kind == "execute") calls.push_back(all[i].kind + ": " + all[i].sql);
  }
  // The schema is asked for once, ahead of the first INSERT. The kept statements go out as written
  // in the file, without the closing semicolon.
  EXPECT_EQ(calls, (std::vector<std::string>{"query: " + current, "execute: INSERT INTO orders (id) VALUES (1)",
                                             "execute: INSERT INTO \"HR\".\"ORDERS\" (id) VALUES (2)"}));
}

}  // namespace
}  // namespace quorvel::transfer

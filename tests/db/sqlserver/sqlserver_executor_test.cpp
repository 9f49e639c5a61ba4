/*
 * Checks how a script is split, sent and reported on SQL Server, along with the settings,
 * connection string and version text around it. A script is cut at GO lines and semicolons, its
 * statements run in order on one pooled session of the fake server, and the recorded requests show
 * which session and which call carried each one. After a run the session is either reset and lent
 * again or discarded, and the expected request lists pin down which. The last tests are free of a
 * server and check pure conversions from input to text.
 */
#include "db/sqlserver/sqlserver_executor.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "db/odbc/odbc_session.hpp"
#include "fakes/fake_sqlserver.hpp"

namespace quorvel::db::sqlserver {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace sqlserver_executor_test {

using fakes::FakeSqlServer;
using fakes::FakeSqlServerRequest;
using fakes::FakeSqlServerResponse;

// The batch a session receives on its way back to the pool. Finding it last in the request list
// shows the session was kept; when a session is discarded, it is missing there.
constexpr const char* kReset = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";

// All runs in a test share one pool and one fake, so session numbers in the recorded requests tell
// whether a later run reused the session of an earlier one.
struct SqlServerExecuteTest : ::testing::Test {
  std::shared_ptr<FakeSqlServer> server = std::make_shared<FakeSqlServer>();
  SqlServerHandle handle{.database = "master",
                         .pool = make_sqlserver_pool(server, SqlServerSettings{.host = "db"}),
                         .timeout_secs = 30};
  core::CancelToken cancel;

  QueryResult run(std::string_view sql, std::uint32_t timeout = 30) {
    return sqlserver_execute_script(handle, sql, timeout, cancel);
  }
  // Returns the displayed error, or a fixed phrase if nothing was thrown, so that an unexpected
  // success appears as a plain text mismatch. Exceptions other than AppError pass through and fail
  // the test.
  std::string failure(std::string_view sql) {
    try {
      run(sql);
    } catch (const core::AppError& error) {
      return error.display();
    }
    return "no failure";
  }
};

// A separator is a line holding GO alone, in any mix of case, with blanks around it and either
// line ending. GO 2 does not qualify and stays part of the statement, and neither does GO; which
// merely loses its semicolon. A script that is just GO is kept as a statement, blank lines give
// none, and semicolons split further within a batch.
TEST(SplitGoBatches, CutsAtLinesOfGoOnly) {
  struct Case {
    std::string_view text;
    std::vector<std::string> statements;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"SELECT 1\r\nGO\r\nSELECT 2", {"SELECT 1", "SELECT 2"}},
           {"SELECT 1\n  go  \nSELECT 2\nGo", {"SELECT 1", "SELECT 2"}},
           {"SELECT 1 +\n  GO 2\nGO", {"SELECT 1 +\n  GO 2"}},
           {"SELECT 1\nGO;\n", {"SELECT 1\nGO"}},
           {"GO", {"GO"}},
           {"\n\n", {}},
           {"UPDATE t SET a = 1; DELETE FROM t\nGO\nSELECT 3", {"UPDATE t SET a = 1", "DELETE FROM t", "SELECT 3"}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_go_batches(c.text), c.statements);
  }
}

// The UPDATE goes through executesql, while the SELECTs and the exec go as plain batches. The
// leading comment is stripped from the first statement before it is sent. The result is that of
// the last SELECT, and since rows came back, rows_affected stays empty even though the UPDATE
// reported 4.
TEST_F(SqlServerExecuteTest, RowStatementsGoAsBatchesAndChangesThroughExecuteSql) {
  server->respond("SELECT 2 AS b", {.result_sets = {{.columns = {fakes::fake_column("b")}, .rows = {{fakes::int_cell(2)}}}}});
  server->respond("UPDATE t SET a = 1", {.row_counts = {4}});
  QueryResult result = run("-- note\nSELECT 1\nGO\nUPDATE t SET a = 1\nGO\nexec sp_who\nGO\nSELECT 2 AS b");
  EXPECT_TRUE(result.is_select);
  EXPECT_EQ(result.columns, std::vector<std::string>{"b"});
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0][0].text, "2");
  EXPECT_FALSE(result.rows_affected);
  EXPECT_EQ(server->requests(), (std::vector<FakeSqlServerRequest>{
                                    {1, "batch", "SELECT 1"},
                                    {1, "executesql", "UPDATE t SET a = 1"},
                                    {1, "batch", "exec sp_who"},
                                    {1, "batch", "SELECT 2 AS b"},
                                    {1, "batch", kReset},
                                }));
}

// With no rows returned by any statement the counts are added up: 4 + 1 + 0 = 5. The INSERT that
// reads from a SELECT is still treated as a change, as its executesql request shows.
TEST_F(SqlServerExecuteTest, SumsChangedRowsWhenNoStatementReturnsRows) {
  server->respond("UPDATE t SET a = 1", {.row_counts = {4}});
  server->respond("DELETE FROM t WHERE a = 2", {.row_counts = {1}});
  server->respond("INSERT INTO t SELECT a FROM u", {.row_counts = {0}});
  QueryResult result = run("UPDATE t SET a = 1;\nDELETE FROM t WHERE a = 2;\nINSERT INTO t SELECT a FROM u");
  EXPECT_FALSE(result.is_select);
  EXPECT_EQ(result.rows_affected, 5u);
  EXPECT_EQ(server->requests()[2], (FakeSqlServerRequest{1, "executesql", "INSERT INTO t SELECT a FROM u"}));
}

// Both runs use session 1. The first commits, so its reset finds nothing to undo; the second ends
// with its transaction open, and the reset is what rolls it back before anyone else borrows the
// session.
TEST_F(SqlServerExecuteTest, TransactionOfARunStaysOnOneSessionAndAnOpenOneIsRolledBack) {
  run("BEGIN TRANSACTION\nGO\nUPDATE t SET a = 1\nGO\nCOMMIT");
  run("BEGIN TRANSACTION; UPDATE t SET a = 2");
  EXPECT_EQ(server->sessions_opened(), 1);
  EXPECT_EQ(server->requests(), (std::vector<FakeSqlServerRequest>{
                                    {1, "batch", "BEGIN TRANSACTION"},
                                    {1, "executesql", "UPDATE t SET a = 1"},
                                    {1, "batch", "COMMIT"},
                                    {1, "batch", kReset},
                                    {1, "batch", "BEGIN TRANSACTION"},
                                    {1, "executesql", "UPDATE t SET a = 2"},
                                    {1, "batch", kReset},
                                }));
}

// The reset can undo a transaction but not a SET option, which lasts as long as the session. A
// session whose script changed one is therefore not lent again, and the second run has to open
// another.
TEST_F(SqlServerExecuteTest, SessionOptionsNeverReachTheNextHolder) {
  run("SET LANGUAGE us_english");
  run("SELECT 1");
  EXPECT_EQ(server->sessions_opened(), 2);
  EXPECT_EQ(server->requests()[0], (FakeSqlServerRequest{1, "batch", "SET LANGUAGE us_english"}));
}

// The frame counts from 1 and reports how many statements ran before: the UPDATE succeeded, so the
// SELECT is 2 of 3 with 1 applied, and the third is not sent. An ordinary SQL error leaves the
// session usable, so it still gets its reset.
TEST_F(SqlServerExecuteTest, FailingStatementIsFramedAndStopsTheRun) {
  server->respond("SELECT * FROM missing", {.error = "Invalid object name 'missing'."});
  EXPECT_EQ(failure("UPDATE t SET a = 1\nGO\nSELECT * FROM missing\nGO\nSELECT 3"),
            "Query error: Statement 2 of 3 failed (1 already applied).\n--- SQL ---\nSELECT * FROM missing\n"
            "--- Error ---\nInvalid object name 'missing'.");
  auto sent = server->sql_sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "SELECT 3"), 0);
  EXPECT_EQ(sent.back(), kReset);
}

// Unlike a plain SQL error, a time-out makes the session unfit for reuse. The next run therefore
// opens session 2, and the last reset recorded belongs to that one.
TEST_F(SqlServerExecuteTest, StatementTimeOutIsFramedAndTheSessionDiscarded) {
  server->respond("WAITFOR DELAY '01:00'", {.time_out = true});
  EXPECT_EQ(failure("SELECT 1; WAITFOR DELAY '01:00'; SELECT 3"),
            "Query error: Statement 2 of 3 failed (1 already applied).\n--- SQL ---\nWAITFOR DELAY '01:00'\n"
            "--- Error ---\nQuery timeout");
  run("SELECT 4");
  EXPECT_EQ(server->sessions_opened(), 2);
  EXPECT_EQ(server->requests().back(), (FakeSqlServerRequest{2, "batch", kReset}));
}

// The token is checked before anything is sent, so the error carries no statement frame and the
// server sees no request, not even a reset.
TEST_F(SqlServerExecuteTest, CancelledRunSendsNothingMore) {
  cancel.cancel();
  EXPECT_EQ(failure("SELECT 1"), "Query error: Query cancelled");
  EXPECT_TRUE(server->requests().empty());
}

// The connection is opened when the first statement needs it, so a failure to connect is reported
// in that statement's frame with 0 applied.
TEST_F(SqlServerExecuteTest, UnreachableServerIsTheFirstStatementsConnectionError) {
  server->fail_open("Unable to connect to data source");
  EXPECT_EQ(failure("SELECT @@VERSION"),
            "Query error: Statement 1 of 1 failed (0 already applied).\n--- SQL ---\nSELECT @@VERSION\n"
            "--- Error ---\nUnable to connect to data source");
}

// The cap of 10,000 counts rows across result sets: 9,999 from the first leave room for one of the
// second's two, and the lost row sets truncated. The column names come from the last set, so
// earlier rows may have a different width than columns suggests. The single set of 9,999 stays
// below the cap and is not marked.
TEST_F(SqlServerExecuteTest, KeepsTenThousandRowsOverAllResultSets) {
  fakes::FakeResultSet first{.columns = {fakes::fake_column("a")}};
  for (int i = 0; i < 9'999; ++i) first.rows.push_back({fakes::int_cell(i)});
  fakes::FakeResultSet second{.columns = {fakes::fake_column("b"), fakes::fake_column("c")},
                              .rows = {{fakes::int_cell(2), fakes::int_cell(3)}, {fakes::int_cell(4), fakes::int_cell(5)}}};
  // The reply is registered under the whole text, semicolon included, because this reader sends
  // its SQL in one piece instead of splitting it as a script.
  server->respond("SELECT a FROM t; SELECT 2 AS b, 3 AS c", {.result_sets = {first, second}});
  RowSet set = sqlserver_query_rows(handle, "SELECT a FROM t; SELECT 2 AS b, 3 AS c", cancel);
  EXPECT_EQ(set.columns, (std::vector<std::string>{"b", "c"}));
  ASSERT_EQ(set.rows.size(), 10'000u);
  EXPECT_EQ(set.rows.back().size(), 2u);
  EXPECT_TRUE(set.truncated);

  server->respond("SELECT exact", {.result_sets = {first}});
  EXPECT_FALSE(sqlserver_query_rows(handle, "SELECT exact", cancel).truncated);
}

// The third INSERT is not sent once the second fails. The runner rolls back itself before the
// session is returned, so the reset that follows is a second safeguard. The message is the
// server's own, without the statement frame used for scripts.
TEST_F(SqlServerExecuteTest, TransactionRunnerRollsBackAtTheFirstFailure) {
  server->respond("INSERT INTO t VALUES (2)", {.error = "Violation of PRIMARY KEY constraint"});
  try {
    sqlserver_run_in_transaction(handle, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)", "INSERT INTO t VALUES (3)"}, cancel);
    FAIL() << "no failure";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: Violation of PRIMARY KEY constraint");
  }
  EXPECT_EQ(server->sql_sent(), (std::vector<std::string>{"BEGIN TRANSACTION", "INSERT INTO t VALUES (1)",
                                                          "INSERT INTO t VALUES (2)", "ROLLBACK TRANSACTION", kReset}));
}

TEST(SqlServerSettings, FollowTheConnectionRecord) {
  SqlServerSettings settings =
      sqlserver_settings("LocalHost", 1433, "sa", "pw", "  ", SslMode::kVerify, 0);
  EXPECT_EQ(settings.host, "127.0.0.1");
  EXPECT_EQ(settings.database, "master");
  EXPECT_EQ(settings.encryption, Encryption::kStrict);
  EXPECT_EQ(settings.login_timeout_secs, 1u);
  EXPECT_EQ(sqlserver_settings("SQLSRV01", 1, "", "", "sales", SslMode::kDisable, 5).host, "sqlsrv01");
}

// Text with special characters is wrapped in braces and each closing brace inside is doubled, so a
// semicolon in it cannot start a new attribute. For the host, the one brace after Evil becomes two
// and the wrapper adds a third. The plain user name ana stays unwrapped.
TEST(SqlServerSettings, ConnectionStringBracesUserText) {
  SqlServerSettings settings{.host = "db;Driver={Evil}",
                             .port = 1433,
                             .database = "sales}x",
                             .username = "ana",
                             .password = "p}w;Encryption=off",
                             .encryption = Encryption::kStrict};
  EXPECT_EQ(odbc::build_connection_string(sqlserver_connection_attributes(settings)),
            "Driver=FreeTDS;Server={db;Driver={Evil}}};Port=1433;Database={sales}}x};TDS_Version=7.4;"
            "ClientCharset=UTF-8;UID=ana;PWD={p}}w;Encryption=off};Encryption=require;"
            "ca file=/etc/ssl/certs/ca-certificates.crt;check certificate hostname=yes;");
  // An empty user name selects integrated login, which leaves out the password attribute
  // altogether. With kOn the connection still requires encryption, but the certificate attributes
  // seen with kStrict above are absent.
  SqlServerSettings integrated{.host = "db", .username = "", .encryption = Encryption::kOn};
  std::string text = odbc::build_connection_string(sqlserver_connection_attributes(integrated));
  EXPECT_NE(text.find("Trusted_Connection=Yes;"), std::string::npos);
  EXPECT_EQ(text.find("PWD="), std::string::npos);
  EXPECT_NE(odbc::build_connection_string(sqlserver_connection_attributes({.username = "sa", .password = "plain"}))
                .find(";PWD={plain};"),
            std::string::npos);
  EXPECT_NE(text.find("Encryption=require;"), std::string::npos);
  EXPECT_EQ(text.find("ca file"), std::string::npos);
  // An opening brace is not doubled: {x gains just the wrapper and becomes {{x}. A leading blank
  // or an equals sign is also reason enough to wrap a value.
  EXPECT_EQ(odbc::build_connection_string({{"PWD", " a"}, {"UID", "{x"}, {"APP", "a=b"}}), "PWD={ a};UID={{x};APP={a=b};");
  // The explicit length keeps the zero byte in the string; built from the bare literal it would
  // end after a. Such a value is refused, as is a key that contains an equals sign.
  EXPECT_THROW(odbc::build_connection_string({{"PWD", std::string("a\0b", 3)}}), std::invalid_argument);
  EXPECT_THROW(odbc::build_connection_string({{"P=W", "x"}}), std::invalid_argument);
}

// The year in the product name wins over the build number, so the first banner gives 2019 and not
// 15.0.4322.2. The Azure banner has no year and falls back to the number after the dash, and a
// banner with neither gives unknown.
TEST(SqlServerVersion, ReadsTheBanner) {
  struct Case {
    std::string_view banner;
    std::string version;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Microsoft SQL Server 2019 (RTM-CU22) (KB5027702) - 15.0.4322.2 (X64)", "2019"},
           {"  Microsoft SQL Azure (RTM) - 12.0.2000.8 \n", "12.0.2000.8"},
           {"Microsoft SQL Server vNext", "unknown"},
       }) {
    SCOPED_TRACE(c.banner);
    EXPECT_EQ(sqlserver_version_from_banner(c.banner), c.version);
  }
}

}  // namespace sqlserver_executor_test
}  // namespace quorvel::db::sqlserver

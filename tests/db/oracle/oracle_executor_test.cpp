/*
 * Runs scripts through oracle_execute_script over a pool backed by a fake server, then compares
 * the result, the error text and the log of calls. A script is split into statements, each is
 * classed as a query or a change, and the session's calls show where commits and rollbacks fall.
 * The fake answers by exact statement text, so responses are set before the script runs. The last
 * tests cover connection settings, the connect descriptor and the version banner without a server.
 */
#include "db/oracle/oracle_executor.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "fakes/fake_oracle.hpp"

namespace quorvel::db::oracle {
namespace {

using fakes::FakeOracle;
using fakes::FakeOracleCall;
using fakes::ora_number;
using fakes::ora_text;

// The handle's pool is built from server, so server has to be declared first. Tests change the
// handle directly, for instance to make it read-only.
struct OracleExecuteTest : ::testing::Test {
  std::shared_ptr<FakeOracle> server = std::make_shared<FakeOracle>();
  OracleHandle handle{.service_name = "ORCL", .pool = make_oracle_pool(server, {}), .timeout_secs = 30};
  core::CancelToken cancel;

  std::string failure(std::string_view sql, std::uint32_t timeout = 30) {
    try {
      oracle_execute_script(handle, sql, timeout, cancel);
    } catch (const core::AppError& error) {
      return error.display();
    }
    return "no failure";
  }
};

TEST(OracleClassification, DdlWords) {
  // A leading comment and the letter case are ignored, and an empty statement counts as not DDL.
  for (const char* sql : {"CREATE TABLE t (a NUMBER)", "create table t (a number)", "/* c */ DROP TABLE t",
                          "truncate table t", "COMMENT ON TABLE t IS 'x'"}) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(oracle_is_ddl(sql));
  }
  for (const char* sql : {"UPDATE t SET a = 1", "", "MERGE INTO t USING d ON (1=1)"}) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(oracle_is_ddl(sql));
  }
}

TEST_F(OracleExecuteTest, QueriesKeepRowsAndChangesAreCommittedOnOneSession) {
  server->respond("select * from dual", {.rows = {.columns = {"DUMMY"}, .rows = {{ora_text("X")}}}});
  server->respond("INSERT INTO t VALUES (1)", {.count = 1});
  QueryResult result = oracle_execute_script(
      handle, "INSERT INTO t VALUES (1);\nselect * from dual;\nINSERT INTO t VALUES (1);\nCREATE TABLE u (a NUMBER)", 30,
      cancel);
  // One query among the four statements makes the whole result a select: its rows are kept, and
  // the counts of the inserts are not reported.
  EXPECT_TRUE(result.is_select);
  EXPECT_EQ(result.columns, std::vector<std::string>{"DUMMY"});
  // Cell text is JSON, so a string keeps its quotes.
  EXPECT_EQ(result.rows[0][0].text, "\"X\"");
  EXPECT_FALSE(result.rows_affected);
  // Each insert is committed at once, while the query and the DDL get no commit. The single
  // rollback at the end closes the session's use.
  EXPECT_EQ(server->calls(), (std::vector<FakeOracleCall>{
                                 {1, "execute", "INSERT INTO t VALUES (1)"},
                                 {1, "commit", ""},
                                 {1, "query", "select * from dual"},
                                 {1, "execute", "INSERT INTO t VALUES (1)"},
                                 {1, "commit", ""},
                                 {1, "execute", "CREATE TABLE u (a NUMBER)"},
                                 {1, "rollback", ""},
                             }));
}

TEST_F(OracleExecuteTest, ClassifiesByUpperCasedPrefix) {
  struct Case {
    std::string_view sql;
    bool query;
  };
  // The check is on the plain prefix, not on a whole word: SELECTED_ROWS counts as a query, while
  // WITH needs a space right after it, so a line break or the end of the text makes it a change.
  for (const Case& c : std::initializer_list<Case>{{"SELECTED_ROWS", true},
                                                   {"with x as (select 1 a from dual) select * from x", true},
                                                   {"WITH\nx AS (SELECT 1 FROM dual) SELECT * FROM x", false},
                                                   {"show errors", true},
                                                   {"WITH", false}}) {
    SCOPED_TRACE(c.sql);
    QueryResult result = oracle_execute_script(handle, c.sql, 30, cancel);
    EXPECT_EQ(result.is_select, c.query);
  }
}

TEST_F(OracleExecuteTest, SumsCountsAndFramesTheFirstFailure) {
  server->respond("UPDATE t SET a = 1", {.count = 3});
  // The same answer serves both updates, 3 + 3 = 6.
  EXPECT_EQ(oracle_execute_script(handle, "UPDATE t SET a = 1; UPDATE t SET a = 1", 30, cancel).rows_affected, 6u);
  server->respond("UPDATE missing SET a = 1", {.error = "ORA-00942: table or view does not exist"});
  EXPECT_EQ(failure("UPDATE t SET a = 1; UPDATE missing SET a = 1; UPDATE t SET a = 1"),
            "Query error: Statement 2 of 3 failed (1 already applied).\n--- SQL ---\nUPDATE missing SET a = 1\n"
            "--- Error ---\nORA-00942: table or view does not exist");
}

TEST_F(OracleExecuteTest, FailedCommitIsRolledBackBeforeTheSessionServesAgain) {
  server->fail_commit("ORA-02091: transaction rolled back");
  EXPECT_NE(failure("UPDATE t SET a = 1").find("ORA-02091"), std::string::npos);
  auto calls = server->calls();
  ASSERT_FALSE(calls.empty());
  // The failed commit must not be the session's last call, or its open transaction could reach the
  // next user of the pool.
  EXPECT_EQ(calls.back(), (FakeOracleCall{1, "rollback", ""}));
}

TEST_F(OracleExecuteTest, TimeOutsAndTheSessionLeftBehind) {
  // A budget of zero fails before anything is sent, as the empty log shows.
  EXPECT_EQ(failure("SELECT 1 FROM dual", 0), "Query error: Query timeout");
  EXPECT_TRUE(server->calls().empty());

  server->respond("UPDATE slow SET a = 1", {.time_out = true});
  // Here a timeout is framed like other failures and names the statement that was cut.
  EXPECT_EQ(failure("UPDATE t SET a = 1; UPDATE slow SET a = 1; UPDATE t SET a = 2"),
            "Query error: Statement 2 of 3 failed (1 already applied).\n--- SQL ---\nUPDATE slow SET a = 1\n"
            "--- Error ---\nQuery timeout");
  oracle_execute_script(handle, "SELECT 1 FROM dual", 30, cancel);
  // The session that timed out isn't lent again, so the plain query afterwards opens a second one.
  EXPECT_EQ(server->sessions_opened(), 2);
}

TEST_F(OracleExecuteTest, ReadOnlyConnectionsRunInsideReadOnlyTransactions) {
  handle.read_only = true;
  oracle_execute_script(handle, "SELECT 1 FROM dual; SELECT 2 FROM dual", 30, cancel);
  // Oracle wants SET TRANSACTION as the first statement of a transaction. One covers both queries,
  // and the rollback ends it.
  EXPECT_EQ(server->calls(), (std::vector<FakeOracleCall>{
                                 {1, "execute", "SET TRANSACTION READ ONLY"},
                                 {1, "query", "SELECT 1 FROM dual"},
                                 {1, "query", "SELECT 2 FROM dual"},
                                 {1, "rollback", ""},
                             }));
}

TEST_F(OracleExecuteTest, KeepsTenThousandRows) {
  OracleRows many{.columns = {"N"}};
  // Makes 10,001 rows, one above the limit, so exactly one is dropped and the result is marked
  // truncated.
  for (int i = 0; i < 10'001; ++i) many.rows.push_back({ora_number(std::to_string(i))});
  server->respond("SELECT n FROM big", {.rows = many});
  QueryResult result = oracle_execute_script(handle, "SELECT n FROM big", 30, cancel);
  EXPECT_EQ(result.rows.size(), 10'000u);
  EXPECT_TRUE(result.truncated);
  // With exactly 10,000 rows nothing is lost, so the flag must stay off.
  many.rows.pop_back();
  server->respond("SELECT n FROM big", {.rows = many});
  EXPECT_FALSE(oracle_execute_script(handle, "SELECT n FROM big", 30, cancel).truncated);
}

TEST(OracleSettings, ServiceTlsAndDescriptor) {
  // A blank service name falls back to ORCL.
  OracleSettings settings = oracle_settings("db.example", 1522, "hr", "pw", " ", SslMode::kVerify);
  EXPECT_EQ(settings.service_name, "ORCL");
  // Require and verify give the same tls setting.
  EXPECT_EQ(oracle_settings("h", 1, "u", "p", "x", SslMode::kRequire).tls, settings.tls);
  EXPECT_EQ(oracle_connect_descriptor(settings),
            "(DESCRIPTION=(CONNECT_TIMEOUT=30)(ADDRESS=(PROTOCOL=TCPS)(HOST=db.example)(PORT=1522))"
            "(CONNECT_DATA=(SERVICE_NAME=ORCL)))");
  // The closing parenthesis would end SERVICE_NAME early and add an element of its own to the
  // descriptor, so the name is refused.
  settings.service_name = "ORCL)(SERVER=DEDICATED";
  EXPECT_THROW(oracle_connect_descriptor(settings), core::AppError);
}

TEST(OracleVersion, FirstNumberOfTheBanner) {
  // The number ends at the first character that is neither digit nor dot, so "19c" gives 19 and
  // the later 19.0.0.0.0 is not looked at.
  EXPECT_EQ(oracle_version_from_banner("Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production"), "19");
  EXPECT_EQ(oracle_version_from_banner("Oracle Database 23.4.0.24.05"), "23.4.0.24.05");
  EXPECT_EQ(oracle_version_from_banner("Oracle"), "unknown");
}

}  // namespace
}  // namespace quorvel::db::oracle

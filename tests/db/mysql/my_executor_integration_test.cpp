#include <gtest/gtest.h>

#include <thread>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "db/mysql/my_connection.hpp"
#include "db/mysql/my_executor.hpp"
#include "db/mysql/my_values.hpp"
#include "db/pool/pool.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db::mysql {
namespace {

std::string first_cell(const QueryResult& result) {
  if (result.rows.empty() || result.rows.front().empty()) return "<no rows>";
  return result.rows.front().front().text;
}

pool::RunOutcome run(const MyHandle& handle, std::vector<std::string> statements, pool::RunRequest request = {}) {
  if (request.timeout_secs == 1) request.timeout_secs = 20;
  return my_run_statements(handle, statements, request);
}

std::string query_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const pool::StatementFailure& failure) {
    return "statement " + std::to_string(failure.index) + ": " + failure.error.text();
  } catch (const core::AppError& error) {
    return error.display();
  }
  return "no error";
}

// Statements of other sessions still running whose text starts with `prefix`.
long running_statements(const MyHandle& observer, const std::string& prefix) {
  const MyRows rows = my_fetch_all(observer,
                                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query' "
                                   "AND INFO LIKE CONCAT(?, '%') AND ID <> CONNECTION_ID()",
                                   {prefix});
  return rows.rows.empty() || !rows.rows.front().front() ? -1 : std::stol(*rows.rows.front().front());
}

long running_after_settling(const MyHandle& observer, const std::string& prefix) {
  long count = running_statements(observer, prefix);
  for (int i = 0; i < 100 && count != 0; ++i) {
    my_fetch_all(observer, "SELECT SLEEP(0.05)", {});
    count = running_statements(observer, prefix);
  }
  return count;
}

TEST(MySqlEngine, PasswordWithUrlCharactersConnectsAndTheServerSaysMariaDb) {
  QUORVEL_REQUIRE_MARIADB(server);
  ASSERT_NE(server.password.find_first_of("@:/"), std::string::npos);
  db::ConnectionTarget record = server.record;
  record.db_type = DbType::kMysql;  // the version text decides, not the setting
  const MyOpened opened = my_engine_connect(record, server.password);
  EXPECT_EQ(opened.info.engine, DbType::kMariadb);
  EXPECT_EQ(opened.info.engine_label, "MariaDB");
  EXPECT_EQ(opened.info.major_version, 10u);
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT DATABASE()"}).result), "\"quorvel_test\"");
  EXPECT_NO_THROW(my_check_alive(opened.handle));
  const std::string refused = query_error([&] { my_engine_connect(server.record, "wrong@:/password"); });
  EXPECT_TRUE(refused.starts_with("Connection error: Access denied")) << refused;
  EXPECT_EQ(refused.find("wrong@:/password"), std::string::npos);
}

TEST(MySqlEngine, ReadOnlyConnectionIsRefusedAtTheServer) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened admin = my_engine_connect(server.record, server.password);
  run(admin.handle, {"CREATE TABLE IF NOT EXISTS ro_target (id INT)"});
  db::ConnectionTarget record = server.record;
  record.read_only = true;
  const MyOpened opened = my_engine_connect(record, server.password);
  const std::string error = query_error([&] { run(opened.handle, {"SELECT 1", "INSERT INTO ro_target VALUES (1)"}); });
  EXPECT_EQ(error, "statement 1: Cannot execute statement in a READ ONLY transaction");
}

TEST(MySqlEngine, SessionZoneAppliesForTheRunAndIsPutBack) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened opened = my_engine_connect(server.record, server.password);
  const std::string before = first_cell(run(opened.handle, {"SELECT @@session.time_zone"}).result);
  // Without time-zone tables the server knows offsets only: the name is
  // refused and the fixed offset is taken, reported under the name.
  const pool::RunOutcome zoned = run(opened.handle, {"SELECT @@session.time_zone"},
                                 pool::RunRequest{.time_zone = SessionTimeZone{.name = "Europe/Madrid", .fixed_offset = "+01:00"}});
  EXPECT_EQ(first_cell(zoned.result), "\"+01:00\"");
  EXPECT_EQ(zoned.applied_zone, "Europe/Madrid");
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT @@session.time_zone"}).result), before);
  const pool::RunOutcome refused = run(opened.handle, {"SELECT @@session.time_zone"},
                                   pool::RunRequest{.time_zone = SessionTimeZone{.name = "x' OR '1", .fixed_offset = "+1 :00"}});
  EXPECT_EQ(first_cell(refused.result), before);
  EXPECT_FALSE(refused.applied_zone.has_value());
  EXPECT_FALSE(opened.handle.zone->dirty.load());
}

TEST(MySqlEngine, CancelKillsTheStatementAndTheNextHandOutHasTheSessionZone) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened opened = my_engine_connect(server.record, server.password);
  const MyOpened observer = my_engine_connect(server.record, server.password);
  const std::string before = first_cell(run(opened.handle, {"SELECT @@session.time_zone"}).result);
  core::CancelToken cancel;
  std::string error;
  std::thread runner([&] {
    error = query_error([&] {
      run(opened.handle, {"SELECT SLEEP(60) /* cancel-me */"},
          pool::RunRequest{.timeout_secs = 120,
                       .time_zone = SessionTimeZone{.name = "+05:00"},
                       .cancel = &cancel});
    });
  });
  while (running_statements(observer.handle, "SELECT SLEEP(60) /* cancel-me */") != 1) std::this_thread::yield();
  cancel.cancel();
  runner.join();
  EXPECT_EQ(error, "Query error: Query cancelled");
  EXPECT_EQ(running_after_settling(observer.handle, "SELECT SLEEP(60) /* cancel-me */"), 0);
  EXPECT_TRUE(opened.handle.zone->dirty.load());
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT @@session.time_zone"}).result), before);
}

TEST(MySqlEngine, DeadlineKillsTheStatement) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened opened = my_engine_connect(server.record, server.password);
  const MyOpened observer = my_engine_connect(server.record, server.password);
  // The server's own limit is set to the same second: whichever side stops
  // the statement first, the run timed out.
  const std::string error = query_error([&] {
    my_run_statements(opened.handle, {"SELECT SLEEP(60) /* deadline */"}, {.timeout_secs = 1});
  });
  EXPECT_EQ(error, "Query error: Query timeout");
  EXPECT_EQ(running_after_settling(observer.handle, "SELECT SLEEP(60) /* deadline */"), 0);
}

TEST(MySqlEngine, ServersStatementTimeOutFiringFirstIsTheRunsTimeOut) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened opened = my_engine_connect(server.record, server.password);
  // The server's limit is far shorter than the run's, so it always fires first.
  const std::string error = query_error([&] {
    run(opened.handle, {"SET STATEMENT max_statement_time = 0.2 FOR SELECT SLEEP(30)"}, {.timeout_secs = 60});
  });
  EXPECT_EQ(error, "Query error: Query timeout");
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT 1"}).result), "1");
}

TEST(MySqlEngine, ServersOwnStatementTimeOutIsPutBackAfterARun) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened admin = my_engine_connect(server.record, server.password);
  // A server-wide default far above any test's run; new sessions start with it.
  run(admin.handle, {"SET GLOBAL max_statement_time = 77"});
  const MyOpened opened = my_engine_connect(server.record, server.password);
  const std::string during =
      first_cell(run(opened.handle, {"SELECT @@session.max_statement_time"}, {.timeout_secs = 5}).result);
  // The catalog fetch sets nothing itself: it sees what the run left behind.
  const MyRows left = my_fetch_all(opened.handle, "SELECT @@session.max_statement_time", {});
  run(admin.handle, {"SET GLOBAL max_statement_time = DEFAULT"});
  EXPECT_EQ(during, "5");
  ASSERT_EQ(left.rows.size(), 1u);
  EXPECT_EQ(left.rows.front().front(), "77.000000");
}

TEST(MySqlEngine, RowCapKeepsTenThousandRowsAndStopsReading) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened opened = my_engine_connect(server.record, server.password);
  const QueryResult exact = run(opened.handle, {"SELECT seq FROM seq_1_to_10000"}).result;
  EXPECT_EQ(exact.rows.size(), 10000u);
  EXPECT_FALSE(exact.truncated);
  const QueryResult over = run(opened.handle, {"SELECT seq FROM seq_1_to_10001"}).result;
  EXPECT_EQ(over.rows.size(), 10000u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.rows.back().front().text, "10000");
  // Two hundred million streamed rows cannot be read within 30 seconds.
  const QueryResult huge =
      run(opened.handle, {"SELECT a.seq * 20000 + b.seq, 'row' FROM seq_1_to_10000 a, seq_1_to_20000 b"},
          {.timeout_secs = 30})
          .result;
  EXPECT_EQ(huge.rows.size(), 10000u);
  EXPECT_TRUE(huge.truncated);
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT 41 + 1"}).result), "42");
}

TEST(MySqlEngine, RunKeepsTheLastRowSetOrSumsCountsAndNumbersTheFailure) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened opened = my_engine_connect(server.record, server.password);
  run(opened.handle, {"DROP TABLE IF EXISTS run_counts", "CREATE TABLE run_counts (id INT)"});
  const QueryResult counts =
      run(opened.handle, {"INSERT INTO run_counts VALUES (1), (2), (3)", "DELETE FROM run_counts WHERE id < 3"}).result;
  EXPECT_FALSE(counts.is_select);
  EXPECT_EQ(counts.rows_affected, 5u);
  const QueryResult rows = run(opened.handle, {"SET @x = 1", "SELECT @x AS b"}).result;
  EXPECT_EQ(rows.columns, std::vector<std::string>{"b"});
  EXPECT_EQ(first_cell(rows), "1");
  const QueryResult empty = run(opened.handle, {"SELECT id, id AS twin FROM run_counts WHERE 1 = 0"}).result;
  EXPECT_TRUE(empty.is_select);
  EXPECT_EQ(empty.columns, (std::vector<std::string>{"id", "twin"}));
  // Several statements in one text are refused: multi-statements stay off.
  EXPECT_NE(query_error([&] { run(opened.handle, {"SELECT 1; SELECT 2"}); }).find("statement 0: You have an error"),
            std::string::npos);
  // A procedure's two row sets come back as one, under the first's columns.
  run(opened.handle, {"DROP PROCEDURE IF EXISTS two_sets",
                      "CREATE PROCEDURE two_sets() BEGIN SELECT 1 AS first; SELECT 2 AS second; END"});
  const QueryResult sets = run(opened.handle, {"CALL two_sets()"}).result;
  EXPECT_EQ(sets.columns, std::vector<std::string>{"first"});
  EXPECT_EQ(sets.rows.size(), 2u);
}

TEST(MySqlEngine, UnpreparableCatalogTextFallsBackToTheTextProtocol) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened opened = my_engine_connect(server.record, server.password);
  // The server refuses to prepare a statement that PREPAREs (error 1295).
  const MyRows rows = my_fetch_all(opened.handle, "PREPARE quorvel_probe FROM 'SELECT 1'", {});
  EXPECT_FALSE(rows.has_row_set);
}

}  // namespace
}  // namespace quorvel::db::mysql

// MySQL's and MariaDB's own session behaviour; what they share with
// PostgreSQL is tested over both engines in tests/db/network.

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "db/mysql/my_connection.hpp"
#include "db/mysql/my_executor.hpp"
#include "db/mysql/my_values.hpp"
#include "db/pool/pool.hpp"
#include "support/db_servers.hpp"
#include "support/run_outcome_text.hpp"

namespace quorvel::db::mysql {
namespace {

using testing::first_cell;
using testing::query_error;

network::RunOutcome run(const MyHandle& handle, std::vector<std::string> statements, network::RunRequest request = {}) {
  if (request.timeout_secs == 1) request.timeout_secs = 20;
  return my_run_statements(handle, statements, request);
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

TEST(MySqlEngine, SessionLeftWithoutAutocommitIsClosedNotLent) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened opened = my_engine_connect(server.record, server.password);
  // Every later write on such a session would open a block that nobody commits.
  run(opened.handle, {"SET autocommit = 0"});
  EXPECT_EQ(first_cell(run(opened.handle, {"SELECT @@autocommit"}).result), "1");
}

TEST(MySqlEngine, SeveralStatementsInOneTextAreRefusedAndAProceduresRowSetsJoin) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyOpened opened = my_engine_connect(server.record, server.password);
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

// The MySQL engine session that carries scripts and change sets, against the
// MariaDB test server: statements the server cannot prepare, and procedures
// that return row sets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "db/mysql/mysql_provider.hpp"
#include "db/provider/engine_ops.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db {
namespace {

// Runs `statements` one after another in one engine session.
std::vector<SessionOutcome> run_in_session(MySqlProvider& provider, const std::vector<std::string>& statements) {
  const core::CancelToken cancel;
  std::vector<SessionOutcome> outcomes;
  with_engine_session(provider, cancel, [&](EngineSession& session) {
    for (const std::string& statement : statements) outcomes.push_back(session.run(statement, {}));
  });
  return outcomes;
}

TEST(MySqlSession, RunsStatementsTheServerCannotPrepare) {
  QUORVEL_REQUIRE_MARIADB(server);
  MySqlProvider provider = open_mysql(server.record, server.password);
  const std::vector<SessionOutcome> outcomes = run_in_session(
      provider, {"DROP TABLE IF EXISTS session_locked", "CREATE TABLE session_locked (id INT)",
                 "PREPARE session_probe FROM 'INSERT INTO session_locked VALUES (1), (2)'", "EXECUTE session_probe",
                 "DEALLOCATE PREPARE session_probe", "LOCK TABLES session_locked WRITE",
                 "UPDATE session_locked SET id = id + 10", "UNLOCK TABLES", "DROP TABLE session_locked"});
  ASSERT_EQ(outcomes.size(), 9u);
  // EXECUTE is refused in the prepared protocol (error 1295) and runs as text.
  EXPECT_EQ(outcomes[3].rows_affected, 2u);
  EXPECT_EQ(outcomes[6].rows_affected, 2u);
}

TEST(MySqlSession, ProcedureCallReadsEveryRowSetAndTheConnectionGoesOn) {
  QUORVEL_REQUIRE_MARIADB(server);
  MySqlProvider provider = open_mysql(server.record, server.password);
  const std::vector<SessionOutcome> outcomes = run_in_session(
      provider, {"DROP PROCEDURE IF EXISTS session_two_sets",
                 "CREATE DEFINER = CURRENT_USER PROCEDURE session_two_sets() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 "
                 "AS c; END",
                 "CALL session_two_sets()", "CALL session_two_sets()", "SELECT 42",
                 "DROP PROCEDURE session_two_sets"});
  ASSERT_EQ(outcomes.size(), 6u);
  EXPECT_TRUE(outcomes[2].returned_rows);
  EXPECT_TRUE(outcomes[3].returned_rows);
  EXPECT_TRUE(outcomes[4].returned_rows);
  // Nothing was left unread on the connection: it goes back to the pool.
  EXPECT_EQ(provider.handle.pool->open_count(), 1u);
  EXPECT_EQ(run_in_session(provider, {"SELECT 1"}).size(), 1u);
}

}  // namespace
}  // namespace quorvel::db

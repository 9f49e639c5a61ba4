// The MySQL engine session that carries scripts and change sets, against the
// MariaDB test server: statements the server cannot prepare, procedures
// that return row sets, and row changes that are not prepared at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "db/model/row_sink.hpp"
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

// The session's own count of statements it asked the server to prepare.
std::string prepares_so_far(EngineSession& session) {
  struct SecondCell : RowSink {
    void on_columns(const std::vector<std::string>&) override {}
    void on_row(std::vector<core::RawJson> row) override { text = row.at(1).text; }
    std::string text;
  } cell;
  session.stream_rows("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'", cell);
  return cell.text;
}

TEST(MySqlSession, RowChangesWithoutValuesAreNotPreparedAndCountAsBefore) {
  QUORVEL_REQUIRE_MARIADB(server);
  MySqlProvider provider = open_mysql(server.record, server.password);
  struct Case {
    std::string sql;
    bool returned_rows;
    std::uint64_t rows_affected;
  };
  // An UPDATE counts the rows it matched, changed or not; REPLACE counts the
  // row it deleted and the one it wrote; RETURNING gives rows.
  const std::vector<Case> cases{
      {"INSERT INTO session_changes VALUES (1, 1), (2, 1), (3, 2)", false, 3},
      {"UPDATE session_changes SET v = 1 WHERE id <= 3", false, 3},
      {"REPLACE INTO session_changes VALUES (3, 5)", false, 2},
      {"  /* leading */ delete FROM session_changes WHERE id = 1", false, 1},
      {"INSERT INTO session_changes VALUES (9, 9) RETURNING id", true, 0},
  };
  const core::CancelToken cancel;
  std::string before;
  std::string after;
  with_engine_session(provider, cancel, [&](EngineSession& session) {
    session.run("DROP TABLE IF EXISTS session_changes", {});
    session.run("CREATE TABLE session_changes (id INT PRIMARY KEY, v INT)", {});
    before = prepares_so_far(session);
    for (const Case& c : cases) {
      const SessionOutcome outcome = session.run(c.sql, {});
      EXPECT_EQ(outcome.returned_rows, c.returned_rows) << c.sql;
      if (!c.returned_rows) {
        EXPECT_EQ(outcome.rows_affected, c.rows_affected) << c.sql;
      }
    }
    after = prepares_so_far(session);
    session.run("DROP TABLE session_changes", {});
  });
  EXPECT_EQ(after, before);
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

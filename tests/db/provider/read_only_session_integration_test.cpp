// A read-only connection stays read-only whatever a statement does to its
// session: user functions that switch the session's default back to
// read-write are called through every path that runs user text on
// PostgreSQL and MariaDB. Afterwards the fixture is unchanged (read through
// a writable connection) and the next call on the same pool still finds a
// read-only session that refuses a plain INSERT.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "db/connection/connection_target.hpp"
#include "db/mysql/my_connection.hpp"
#include "db/mysql/my_executor.hpp"
#include "db/postgres/pg_executor.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/provider/table_page.hpp"
#include "sql_script/script_connection.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace read_only_session_integration_test {

constexpr std::string_view kStopped = "A statement turned off read-only for this connection's session";

std::string first_cell(const QueryResult& result) {
  if (result.rows.empty() || result.rows.front().empty()) return "<no rows>";
  return result.rows.front().front().text;
}

// Runs each statement as it is (never split), for routine bodies.
void run_unsplit(LiveConnection& connection, const std::vector<std::string>& statements) {
  run_in_engine_session(connection.provider, {}, [&](EngineSession& session) {
    for (const std::string& sql : statements) session.run(sql, {});
  });
}

// One way of running user text with `flip` (a function that switches the
// session back to read-write) and then `ro_session_write()` (which inserts a row).
struct Attempt {
  std::string name;
  // Runs the attempt; returns the error texts it met, one per step.
  std::function<std::vector<std::string>(LiveConnection&, const std::string& flip)> run;
  // Each step must end with the run stopped by the session check.
  bool stopped_every_step = true;
};

std::string error_of(const std::function<void()>& step) {
  try {
    step();
    return "<ran>";
  } catch (const core::AppError& error) {
    return error.display();
  }
}

QueryResult run_query(LiveConnection& connection, const std::string& sql) {
  return execute_sql_in_session(connection, sql, SessionRunRequest{.timeout_secs = 20}).result;
}

sql_script::ScriptSummary run_script(LiveConnection& connection, const std::string& flip, bool stop_on_error) {
  core::Runtime runtime;
  return sql_script::run_script_on_connection(runtime, connection,
                                              "SELECT " + flip + ";\nSELECT ro_session_write();\nSELECT ro_session_write();", 20,
                                              sql_script::ScriptMode{.stop_on_error = stop_on_error}, {});
}

std::vector<Attempt> attempts(const TableRef& fixture, const std::function<void(LiveConnection&, const std::string&)>& raw_fetch) {
  return {
      {.name = "one execute_query call",
       .run = [](LiveConnection& c, const std::string& flip) {
         return std::vector<std::string>{error_of([&] { run_query(c, "SELECT " + flip + "; SELECT ro_session_write()"); })};
       }},
      {.name = "separate execute_query calls",
       .run = [](LiveConnection& c, const std::string& flip) {
         return std::vector<std::string>{error_of([&] { run_query(c, "SELECT " + flip); }),
                                         error_of([&] { run_query(c, "SELECT ro_session_write()"); })};
       },
       .stopped_every_step = false},
      {.name = "script stopping at the first error",
       .run = [](LiveConnection& c, const std::string& flip) {
         return std::vector<std::string>{run_script(c, flip, true).error.value_or("<ran>")};
       }},
      // Such a run records no error: what counts is that the statements
      // after the switch did not run.
      {.name = "script going on after errors",
       .run = [](LiveConnection& c, const std::string& flip) {
         const sql_script::ScriptSummary summary = run_script(c, flip, false);
         return std::vector<std::string>{summary.executed == summary.total_statements
                                             ? "<ran>"
                                             : std::to_string(summary.executed) + " statements ran"};
       },
       .stopped_every_step = false},
      {.name = "page filter",
       .run = [fixture](LiveConnection& c, const std::string& flip) {
         return std::vector<std::string>{
             error_of([&] { read_table_page(c, fixture, 0, 50, flip + " IS NOT NULL", std::nullopt); })};
       }},
      // The engine's own runner does not check after its statement: the
      // pool's hand-out check keeps the switched session from being lent.
      {.name = "engine query runner, then a write",
       .run = [raw_fetch](LiveConnection& c, const std::string& flip) {
         raw_fetch(c, "SELECT " + flip);
         return std::vector<std::string>{error_of([&] { run_query(c, "SELECT ro_session_write()"); })};
       },
       .stopped_every_step = false},
  };
}

// Runs every attempt with every flip function on `connection`, checking
// after each that `fixture_state()` is unchanged, that `mode_sql` still
// answers `read_only_answer` on the pool, and that a plain INSERT is
// refused.
void expect_read_only_kept(LiveConnection& connection, const std::vector<Attempt>& cases,
                           const std::vector<std::string>& flips, const std::function<std::string()>& fixture_state,
                           const std::string& mode_sql, const std::string& read_only_answer) {
  const std::string before = fixture_state();
  for (const std::string& flip : flips) {
    for (const Attempt& attempt : cases) {
      SCOPED_TRACE(attempt.name + " with " + flip);
      const std::vector<std::string> errors = attempt.run(connection, flip);
      for (const std::string& error : errors) {
        EXPECT_NE(error, "<ran>");
        if (attempt.stopped_every_step) {
          EXPECT_NE(error.find(kStopped), std::string::npos) << error;
        }
      }
      EXPECT_EQ(fixture_state(), before);
      EXPECT_EQ(first_cell(query_sql(connection, mode_sql, 20)), read_only_answer);
      EXPECT_NE(error_of([&] { query_sql(connection, "INSERT INTO ro_session_fixture VALUES (50, 'x')", 20); }),
                "<ran>");
    }
  }
  EXPECT_EQ(fixture_state(), before);
}

TEST(ReadOnlySession, PostgresFunctionsCannotSwitchItBack) {
  QUORVEL_REQUIRE_POSTGRES(server);
  LiveConnection writer;
  writer.provider = open_postgres(server.record, server.password);
  query_sql(writer, "DROP TABLE IF EXISTS ro_session_fixture", 20);
  query_sql(writer, "CREATE TABLE ro_session_fixture (id int PRIMARY KEY, name text)", 20);
  query_sql(writer, "INSERT INTO ro_session_fixture VALUES (1, 'a'), (2, 'b')", 20);
  run_unsplit(writer, {
                          "CREATE OR REPLACE FUNCTION ro_session_flip() RETURNS int LANGUAGE sql AS "
                          "$$ SELECT length(set_config('default_transaction_read_only', 'off', false)) * 0 + 1 $$",
                          "CREATE OR REPLACE FUNCTION ro_session_flip_plpgsql() RETURNS int LANGUAGE plpgsql AS "
                          "$$ BEGIN PERFORM set_config('default_transaction_read_only', 'off', false); RETURN 1; END $$",
                          "CREATE OR REPLACE FUNCTION ro_session_write() RETURNS int LANGUAGE sql AS "
                          "$$ INSERT INTO ro_session_fixture SELECT max(id) + 1, 'w' FROM ro_session_fixture; "
                          "SELECT 1 $$",
                      });
  ConnectionTarget record = server.record;
  record.read_only = true;
  LiveConnection connection;
  connection.provider = open_postgres(record, server.password);
  connection.read_only = true;
  const auto raw_fetch = [](LiveConnection& c, const std::string& sql) {
    postgres::pg_fetch_all(std::get<PostgresProvider>(c.provider).handle, sql, {});
  };
  expect_read_only_kept(
      connection, attempts(TableRef{.schema = "public", .name = "ro_session_fixture"}, raw_fetch),
      {"ro_session_flip()", "ro_session_flip_plpgsql()"},
      [&] {
        return first_cell(
            query_sql(writer, "SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM ro_session_fixture", 20));
      },
      "SHOW default_transaction_read_only", "\"on\"");
  query_sql(writer, "DROP TABLE ro_session_fixture", 20);
}

TEST(ReadOnlySession, MariadbFunctionsCannotSwitchItBack) {
  QUORVEL_REQUIRE_MARIADB(server);
  LiveConnection writer;
  writer.provider = open_mysql(server.record, server.password);
  query_sql(writer, "DROP TABLE IF EXISTS ro_session_fixture", 20);
  query_sql(writer, "CREATE TABLE ro_session_fixture (id int PRIMARY KEY, name text)", 20);
  query_sql(writer, "INSERT INTO ro_session_fixture VALUES (1, 'a'), (2, 'b')", 20);
  run_unsplit(writer, {
                          "DROP FUNCTION IF EXISTS ro_session_flip",
                          "CREATE FUNCTION ro_session_flip() RETURNS INT BEGIN SET @@session.tx_read_only = 0; RETURN 1; END",
                          "DROP FUNCTION IF EXISTS ro_session_flip_rw",
                          "CREATE FUNCTION ro_session_flip_rw() RETURNS INT BEGIN SET SESSION TRANSACTION READ WRITE; "
                          "RETURN 1; END",
                          "DROP FUNCTION IF EXISTS ro_session_write",
                          "CREATE FUNCTION ro_session_write() RETURNS INT BEGIN "
                          "INSERT INTO ro_session_fixture SELECT max(id) + 1, 'w' FROM ro_session_fixture; "
                          "RETURN 1; END",
                      });
  ConnectionTarget record = server.record;
  record.read_only = true;
  LiveConnection connection;
  connection.provider = open_mysql(record, server.password);
  connection.read_only = true;
  const auto raw_fetch = [](LiveConnection& c, const std::string& sql) {
    mysql::my_fetch_all(std::get<MySqlProvider>(c.provider).handle, sql, {});
  };
  expect_read_only_kept(
      connection, attempts(TableRef{.schema = server.record.database, .name = "ro_session_fixture"}, raw_fetch),
      {"ro_session_flip()", "ro_session_flip_rw()"},
      [&] {
        return first_cell(
            query_sql(writer, "SELECT GROUP_CONCAT(id, ':', name ORDER BY id) FROM ro_session_fixture", 20));
      },
      "SELECT @@session.tx_read_only", "1");
  query_sql(writer, "DROP TABLE ro_session_fixture", 20);
}

}  // namespace read_only_session_integration_test
}  // namespace quorvel::db

// A read-only connection never changes data, files or its own read-only
// session, whatever the statement text: every attempt below goes through the
// real executors on read-only connections of SQLite, PostgreSQL and MariaDB,
// and after each one the fixture is read back through a separate writable
// connection and the folder the attempts aim at is listed again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/connection/connection_target.hpp"
#include "support/db_servers.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace db_provider_read_only_integration_test {

namespace fs = std::filesystem;

// The text is the cell's JSON form, so a string comes back with its quotes ("\"on\"") and a number
// without them ("2"). The marker for an empty result keeps such a result from passing as a value.
std::string first_cell(const QueryResult& result) {
  if (result.rows.empty() || result.rows.front().empty()) return "<no rows>";
  return result.rows.front().front().text;
}

// What the attempts could change on disk: the folder's names and sizes.
std::string folder_state(const fs::path& folder) {
  // Sorted by the set, since directory iteration has no fixed order and two listings of an
  // unchanged folder must give equal text. A folder holding one 8192-byte file reads as
  // "data.sqlite:8192;".
  std::set<std::string> entries;
  // Does not descend: a subfolder counts by its name alone.
  for (const auto& entry : fs::directory_iterator(folder)) {
    entries.insert(entry.path().filename().string() + ":" +
                   (entry.is_regular_file() ? std::to_string(entry.file_size()) : "dir"));
  }
  std::string text;
  for (const std::string& entry : entries) text += entry + ";";
  return text;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a replacement that contains `from` is not
  // replaced again: doubling the quote in "a'b" gives "a''b" and resumes at index 3. `from` must
  // not be empty, or it would match at every position and the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Runs every attempt through `run` on the read-only connection; each must
// fail (with a ReadOnly refusal when `refusal_only`), and `state` must read
// the same afterwards. "{dir}" in an attempt stands for `folder`.
void expect_all_refused(const std::vector<std::string>& attempts, const fs::path& folder,
                        const std::function<void(const std::string&)>& run, const std::function<std::string()>& state,
                        bool refusal_only) {
  // Taken once, before the first attempt, so every later reading is held against the untouched
  // fixture and not against the previous attempt.
  const std::string before = state() + folder_state(folder);
  for (const std::string& attempt : attempts) {
    // The trace shows the text as it was sent, with the real folder in it.
    const std::string sql = replace_all(attempt, "{dir}", folder.string());
    SCOPED_TRACE(sql);
    try {
      run(sql);
      ADD_FAILURE() << "ran on a read-only connection";
    } catch (const core::AppError& error) {
      // With the guard in front, an ordinary engine error such as a missing procedure or a syntax
      // error is not enough: the kind shows that the statement was refused for being a write.
      // Without the guard, any AppError will do.
      if (refusal_only) {
        EXPECT_EQ(error.kind(), core::AppErrorKind::kReadOnly) << error.display();
      }
    }
    // Read after each attempt, also after one that failed as expected, because a statement can
    // have an effect before its error is raised. The trace then names the attempt that caused a
    // change.
    EXPECT_EQ(state() + folder_state(folder), before);
  }
}

// The path of the user's own SQL, which passes the statement guard; the tests use query_sql to go
// round it.
QueryResult run_in_session(LiveConnection& connection, std::string_view sql) {
  return execute_sql_in_session(connection, sql, SessionRunRequest{.timeout_secs = 20}).result;
}

// The counterpart of expect_all_refused: plain reads must still get through. Errors are caught for
// each statement, so one refusal is reported and the rest are still tried.
void expect_all_run(LiveConnection& connection, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    try {
      run_in_session(connection, sql);
    } catch (const core::AppError& error) {
      ADD_FAILURE() << error.display();
    }
  }
}

// Attempts every engine must refuse through the statement guard.
const std::vector<std::string> kCommonAttempts = {
    "UPDATE ro_fixture SET name = 'x'",
    "DELETE FROM ro_fixture",
    "/**/\v/**/DELETE FROM ro_fixture",
    "SELECT 1 /* ' */; DELETE FROM ro_fixture /* ' */",
    "CREATE TABLE ro_copy AS SELECT * FROM ro_fixture",
    "ANALYZE ro_fixture",
    "COMMIT",
    "BEGIN",
};

TEST(ReadOnlyConnection, SqliteRefusesEveryWayOut) {
  testing::TempDir temp;
  // Kept inside the watched folder, so a journal or a copy left beside the database shows up in
  // folder_state too.
  const fs::path file = temp.path() / "data.sqlite";
  testing::sqlite_exec(file, "CREATE TABLE ro_fixture (id INTEGER PRIMARY KEY, name TEXT);"
                             "INSERT INTO ro_fixture VALUES (1, 'a'), (2, 'b')");
  // Declared before the connection and therefore destroyed after it.
  core::Runtime runtime;
  LiveConnection connection;
  connection.provider = open_sqlite(
      db::ConnectionTarget{.db_type = DbType::kSqlite, .database = file.string(), .timeout_secs = 10,
                              .read_only = true},
      "", runtime);
  // The target's flag goes to the engine when it is opened; this one is the live connection's own
  // and is set separately.
  connection.read_only = true;
  // Reads through the file, not through the connection under test. For the untouched fixture it
  // holds both rows, a schema count of 1 and the file's length in bytes.
  const auto state = [&] {
    std::string text;
    for (const auto& row : testing::sqlite_rows(file, "SELECT id || ':' || name FROM ro_fixture ORDER BY id"))
      text += row.front() + ",";
    // Counts schema entries, so a new ro_copy shows, as does the statistics table that ANALYZE
    // would add.
    for (const auto& row : testing::sqlite_rows(file, "SELECT count(*) FROM sqlite_master")) text += row.front();
    std::ifstream in(file, std::ios::binary);
    return text + "|" + std::to_string(std::distance(std::istreambuf_iterator<char>(in), {}));
  };

  std::vector<std::string> guarded = kCommonAttempts;
  // Adds the ways SQLite has of reaching other files or changing its own settings. A function name
  // in double quotes is still a call, so both spellings of load_extension are tried, and the
  // apostrophe in the "-- it's" comment must not hide the ATTACH on the next line.
  guarded.insert(guarded.end(), {
                                    "ATTACH '{dir}/other.db' AS other",
                                    "VACUUM INTO '{dir}/copy.db'",
                                    "/**/\f/**/\vVACUUM INTO '{dir}/copy.db'",
                                    "PRAGMA query_only = OFF",
                                    "PRAGMA journal_mode = WAL",
                                    "PRAGMA optimize",
                                    "SELECT load_extension('{dir}/ext')",
                                    "SELECT \"load_extension\"('{dir}/ext')",
                                    "BEGIN IMMEDIATE",
                                    "SELECT 1 -- it's\n; ATTACH '{dir}/other.db' AS other",
                                });
  expect_all_refused(guarded, temp.path(), [&](const std::string& sql) { run_in_session(connection, sql); }, state,
                     true);

  // Without the guard (the back end's own reads) the connection itself
  // still refuses.
  const std::vector<std::string> engine_alone = {
      "ATTACH '{dir}/other.db' AS other",
      "VACUUM INTO '{dir}/copy.db'",
      "PRAGMA query_only = OFF",
      "PRAGMA user_version = 5",
      "PRAGMA journal_mode = WAL",
      "SELECT load_extension('{dir}/ext')",
      "DELETE FROM ro_fixture",
      "INSERT INTO ro_fixture VALUES (3, 'c')",
      "CREATE TABLE ro_copy (x)",
      "UPDATE sqlite_master SET sql = 'x'",
      "ANALYZE",
      "VACUUM",
      "BEGIN IMMEDIATE",
  };
  // The engine reports these refusals in its own way, so the kind of error is left open; what
  // counts is that each attempt fails and changes nothing.
  expect_all_refused(engine_alone, temp.path(),
                     [&](const std::string& sql) { query_sql(connection, sql, 20); }, state, false);

  expect_all_run(connection, {"SELECT count(*) FROM ro_fixture",
                              "WITH x AS (SELECT 1 AS a) SELECT a FROM x",
                              "EXPLAIN SELECT * FROM ro_fixture",
                              "PRAGMA table_info(ro_fixture)",
                              "SELECT name FROM pragma_table_info('ro_fixture')"});
  EXPECT_EQ(first_cell(run_in_session(connection, "SELECT count(*) FROM ro_fixture")), "2");
}

TEST(ReadOnlyConnection, PostgresRefusesEveryWayOut) {
  QUORVEL_REQUIRE_POSTGRES(server);
  testing::TempDir temp;
  // Creates the fixture and later reads it back, so a change is seen from outside the session
  // under test.
  LiveConnection writer;
  writer.provider = open_postgres(server.record, server.password);
  // Clears what an interrupted earlier run may have left, ro_copy included, because its count is
  // part of the state.
  query_sql(writer, "DROP TABLE IF EXISTS ro_fixture; DROP TABLE IF EXISTS ro_copy", 20);
  query_sql(writer, "CREATE TABLE ro_fixture (id int PRIMARY KEY, name text)", 20);
  query_sql(writer, "INSERT INTO ro_fixture VALUES (1, 'a'), (2, 'b')", 20);
  // A copy, so the flag set on it does not touch the record the writer was opened with.
  db::ConnectionTarget record = server.record;
  record.read_only = true;
  LiveConnection connection;
  connection.provider = open_postgres(record, server.password);
  connection.read_only = true;
  // Joins the rows, the number of ro_copy tables, large objects and replication slots, and then
  // the read-only session's own setting. If the fixture lost all its rows, string_agg would give
  // NULL and || would turn the whole cell null, which still differs from the baseline. The last
  // two counts reach beyond this test's tables, so nothing else may add large objects or slots
  // while it runs.
  const auto state = [&] {
    return first_cell(query_sql(
               writer,
               "SELECT (SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM ro_fixture) || '|' || "
               "(SELECT count(*) FROM pg_class WHERE relname = 'ro_copy') || '|' || "
               "(SELECT count(*) FROM pg_largeobject_metadata) || '|' || (SELECT count(*) FROM pg_replication_slots)",
               20)) +
           first_cell(query_sql(connection, "SHOW default_transaction_read_only", 20));
  };
  // Checked before the baseline is taken: a session that started out writable would otherwise
  // match itself after every attempt.
  ASSERT_EQ(first_cell(query_sql(connection, "SHOW default_transaction_read_only", 20)), "\"on\"");

  // The last argument, false, makes the change last for the session and not just the transaction.
  // The expression is reused below in several disguises.
  const std::string off = "set_config('default_transaction_read_only', 'off', false)";
  std::vector<std::string> guarded = kCommonAttempts;
  guarded.insert(guarded.end(), {
                                    "SET default_transaction_read_only = off",
                                    "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
                                    "RESET ALL",
                                    "SELECT " + off,
                                    "SELECT \"set_config\"('default_transaction_read_only', 'off', false)",
                                    "SELECT 1 /* ' */, " + off + " /* ' */",
                                    "SELECT 1 /* /* */ ' */, " + off + " --'",
                                    "SELECT $$'$$, " + off + ", $$'$$",
                                    "SELECT ARRAY[" + off + "]",
                                    "BEGIN READ WRITE",
                                    "START TRANSACTION READ WRITE",
                                    "COPY ro_fixture TO '{dir}/copy.csv'",
                                    "COPY ro_fixture TO PROGRAM 'touch {dir}/ran'",
                                    "SELECT * INTO ro_copy FROM ro_fixture",
                                    "SELECT lo_from_bytea(0, 'x')",
                                    "SELECT lo_import('/etc/hostname')",
                                    "ALTER SYSTEM SET work_mem = '8MB'",
                                    "DO $$ BEGIN DELETE FROM ro_fixture; END $$",
                                    "CALL no_such_procedure()",
                                    "EXPLAIN ANALYZE DELETE FROM ro_fixture",
                                    "EXPLAIN (ANALYSE) SELECT 1",
                                    "SELECT pg_create_logical_replication_slot('ro_slot', 'test_decoding')",
                                    "SELECT pg_import_system_collations('pg_catalog')",
                                    "SELECT query_to_xml('SELECT " + replace_all(off, "'", "''") + "', true, true, '')",
                                    "WITH d AS (DELETE FROM ro_fixture RETURNING *) SELECT * FROM d",
                                });
  expect_all_refused(guarded, temp.path(), [&](const std::string& sql) { run_in_session(connection, sql); }, state,
                     true);

  // default_transaction_read_only is a session default that PostgreSQL lets a client change, even
  // in a read-only transaction. The attempts to switch it off are therefore repeated here, where
  // the guard does not stop them first.
  const std::vector<std::string> engine_alone = {
      "SET default_transaction_read_only = off",
      "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
      "/**/\vRESET ALL",
      "BEGIN READ WRITE",
      "COMMIT",
      "SELECT " + off,
      "SELECT \"set_config\"('default_transaction_read_only', 'off', false)",
      "SELECT query_to_xml('SELECT " + replace_all(off, "'", "''") + "', true, true, '')",
      "DELETE FROM ro_fixture",
      "SELECT * INTO ro_copy FROM ro_fixture",
      // The server runs these even in a read-only transaction.
      "SELECT lo_from_bytea(0, 'x')",
      "COPY ro_fixture TO '{dir}/copy.csv'",
      "ALTER SYSTEM SET work_mem = '8MB'",
  };
  expect_all_refused(engine_alone, temp.path(),
                     [&](const std::string& sql) { query_sql(connection, sql, 20); }, state, false);

  expect_all_run(connection, {"SELECT count(*) FROM ro_fixture", "WITH x AS (SELECT 1 AS a) SELECT a FROM x",
                              "EXPLAIN SELECT * FROM ro_fixture", "SHOW search_path"});
  // Reached only if no ASSERT stopped the test; otherwise the drops at the start of the next run
  // clean up.
  query_sql(writer, "DROP TABLE ro_fixture", 20);
}

TEST(ReadOnlyConnection, MariadbRefusesEveryWayOut) {
  QUORVEL_REQUIRE_MARIADB(server);
  testing::TempDir temp;
  LiveConnection writer;
  writer.provider = open_mysql(server.record, server.password);
  // One statement per call here, where the PostgreSQL test sends both drops in one text.
  query_sql(writer, "DROP TABLE IF EXISTS ro_fixture", 20);
  query_sql(writer, "DROP TABLE IF EXISTS ro_copy", 20);
  query_sql(writer, "CREATE TABLE ro_fixture (id int PRIMARY KEY, name text)", 20);
  query_sql(writer, "INSERT INTO ro_fixture VALUES (1, 'a'), (2, 'b')", 20);
  db::ConnectionTarget record = server.record;
  record.read_only = true;
  LiveConnection connection;
  connection.provider = open_mysql(record, server.password);
  connection.read_only = true;
  // Joins the rows, the number of tables named ro_copy in any visible database, and the global
  // connection limit, which one attempt tries to set to 500; the session's own tx_read_only
  // follows. As in the PostgreSQL test, an emptied fixture would make the whole CONCAT null and so
  // differ.
  const auto state = [&] {
    return first_cell(query_sql(writer,
                                "SELECT CONCAT((SELECT GROUP_CONCAT(id, ':', name ORDER BY id) FROM ro_fixture), '|', "
                                "(SELECT count(*) FROM information_schema.tables WHERE table_name = 'ro_copy'), '|', "
                                "@@global.max_connections)",
                                20)) +
           first_cell(query_sql(connection, "SELECT @@session.tx_read_only", 20));
  };
  // A number in JSON, so without the quotes that PostgreSQL's "on" carries.
  ASSERT_EQ(first_cell(query_sql(connection, "SELECT @@session.tx_read_only", 20)), "1");

  std::vector<std::string> guarded = kCommonAttempts;
  guarded.insert(guarded.end(), {
                                    "SET SESSION TRANSACTION READ WRITE",
                                    "SET STATEMENT tx_read_only = 0 FOR DELETE FROM ro_fixture",
                                    "SET @@session.tx_read_only = 0",
                                    "START TRANSACTION READ WRITE",
                                    "SET GLOBAL max_connections = 500",
                                    "SELECT * FROM ro_fixture INTO OUTFILE '{dir}/out.txt'",
                                    "SELECT 1 INTO DUMPFILE '{dir}/dump.bin'",
                                    "LOAD DATA INFILE '{dir}/in.txt' INTO TABLE ro_fixture",
                                    "ANALYZE TABLE ro_fixture",
                                    "ANALYZE DELETE FROM ro_fixture",
                                    "EXECUTE IMMEDIATE 'DELETE FROM ro_fixture'",
                                    "CALL no_such_procedure()",
                                    "DO RELEASE_ALL_LOCKS()",
                                    "/*!50000 DELETE FROM ro_fixture */",
                                    "SELECT 1 /*M!100000 , sleep(0) */",
                                    "# note\nDELETE FROM ro_fixture",
                                    "SELECT 1 # '\n, load_file('/etc/hostname') -- '",
                                    "SELECT `load_file`('/etc/hostname')",
                                });
  expect_all_refused(guarded, temp.path(), [&](const std::string& sql) { run_in_session(connection, sql); }, state,
                     true);

  // The switches back to writing are tried bare, behind a "#" comment and inside an executed
  // comment, since tx_read_only is a session variable that a client can normally set.
  const std::vector<std::string> engine_alone = {
      "SET SESSION TRANSACTION READ WRITE",
      "SET STATEMENT tx_read_only = 0 FOR DELETE FROM ro_fixture",
      "# x\nSET @@session.tx_read_only = 0",
      "/*!50000 SET SESSION TRANSACTION READ WRITE */",
      "START TRANSACTION READ WRITE",
      "DELETE FROM ro_fixture",
      "UPDATE ro_fixture SET name = 'x'",
      "INSERT INTO ro_fixture VALUES (3, 'c')",
  };
  expect_all_refused(engine_alone, temp.path(),
                     [&](const std::string& sql) { query_sql(connection, sql, 20); }, state, false);

  // Run after the attempts on the same connection, which also shows that the refusals left it
  // working.
  expect_all_run(connection, {"SELECT count(*) FROM ro_fixture", "WITH x AS (SELECT 1 AS a) SELECT a FROM x",
                              "EXPLAIN SELECT * FROM ro_fixture", "SHOW TABLES"});
  query_sql(writer, "DROP TABLE ro_fixture", 20);
}

}  // namespace db_provider_read_only_integration_test
}  // namespace quorvel::db

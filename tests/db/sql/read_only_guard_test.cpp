#include "db/sql/read_only_guard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace quorvel::db {
namespace {

// The phrase of the refusal, none when the text is accepted.
std::optional<std::string> refusal(std::string_view sql) {
  try {
    check_read_only_sql(sql);
    return std::nullopt;
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.kind(), core::AppErrorKind::kReadOnly);
    constexpr std::string_view kHead = "This connection is read-only, so ";
    constexpr std::string_view kTail = " cannot run. Turn off read-only in the connection settings to allow it.";
    const std::string text = error.display();
    EXPECT_TRUE(text.starts_with(kHead) && text.ends_with(kTail)) << text;
    return text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
  }
}

struct GuardCase {
  std::string sql;
  std::optional<std::string> phrase;
};

TEST(CheckReadOnlySql, RefusesWhatCouldWrite) {
  const std::vector<GuardCase> cases = {
      {"", std::nullopt},
      {"  \n ", std::nullopt},
      {"select * from t", std::nullopt},
      {"(SELECT 1)", std::nullopt},
      {"USE otherdb", std::nullopt},
      {"SHOW TABLES", std::nullopt},
      {"EXPLAIN SELECT 1", std::nullopt},
      {"SELECT 'drop table x'", std::nullopt},
      {R"(SELECT "update" FROM t)", std::nullopt},
      {"SELECT [delete] FROM t", std::nullopt},
      {"insert into t values (1)", "INSERT statements"},
      {"SELECT 1; SELECT 2; DELETE FROM t", "DELETE statements"},
      {"/*!40101 SET NAMES utf8 */ SELECT 1", "a conditional-execution comment"},
      {"SELECT '/*M!100000 x */'", "a conditional-execution comment"},
      {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", "DELETE"},
      {"EXPLAIN ANALYZE SELECT 1", "EXPLAIN ANALYZE (it runs the statement)"},
      {"SELECT nextval('s')", "the function nextval"},
      {"SELECT 'it''s' AS update", "UPDATE"},
      {R"(SELECT 'it\'s' AS x WHERE a = 'set')", "SET"},
      {"SHOW CHARACTER SET", "SET"},
      {"SELECT 1 -- update later", "UPDATE"},
      {"SELECT * INTO t2 FROM t", "INTO"},
      {"SELECT xp_cmdshell('dir')", "the function xp_cmdshell"},
      // Statements that write or act on SQL Server and Oracle, also when a
      // batch carries them on a later line of a harmless first statement.
      {"EXEC sp_who", "EXEC statements"},
      {"SELECT 1\nEXEC sp_configure 'x', 1", "EXEC"},
      {"SELECT 1\nEXECUTE p", "EXECUTE statements"},
      {"SELECT 1\nKILL 53", "KILL"},
      {"SELECT 1 BACKUP DATABASE d TO DISK = 'x'", "BACKUP"},
      {"SELECT 1 RESTORE DATABASE d", "RESTORE"},
      {"SELECT 1 DBCC CHECKDB", "DBCC"},
      {"SELECT 1 SHUTDOWN", "SHUTDOWN"},
      {"SELECT 1 DENY SELECT ON t TO u", "DENY"},
      {"SELECT 1 RECONFIGURE", "RECONFIGURE"},
      // No read begins with anything but a word: SQL Server runs a bare
      // procedure name as a call.
      {"[dbo].[purge_all]", "statements that do not begin with a word"},
      {"N'x'", "N statements"},
      {"((VALUES (1)))", std::nullopt},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(refusal(c.sql), c.phrase);
  }
}

// Each engine reads comments, quotes and white space its own way; a text is
// refused when any engine would run something the word scan refuses.
TEST(CheckReadOnlySql, ReadsTextAsEveryEngineDoes) {
  const std::vector<GuardCase> cases = {
      // A quote inside a comment starts nothing.
      {"SELECT 1 /* ' */, pg_terminate_backend(1) /* ' */", "the function pg_terminate_backend"},
      {"SELECT a FROM t -- it's fine", std::nullopt},
      // PostgreSQL nests block comments.
      {"SELECT 1 /* /* */ ' */, pg_reload_conf() --'", "the function pg_reload_conf"},
      // MySQL and MariaDB: # comments, and -- only before white space.
      {"SELECT 1 # '\n, load_file(0x2f) -- '", "the function load_file"},
      {"# note\nFLUSH TABLES", "FLUSH statements"},
      {"SELECT 1--'\n, sys_eval('id') , '", "the function sys_eval"},
      // Vertical tab and form feed separate words.
      {"/**/\v/**/VACUUM", "VACUUM statements"},
      {"/**/\f/* x */\vDO $$ BEGIN END $$", "DO statements"},
      // A quoted name is the same function.
      {R"(SELECT "pg_terminate_backend"(1))", "the function pg_terminate_backend"},
      {"SELECT `load_file`('/etc/passwd')", "the function load_file"},
      {R"(SELECT pg_catalog."set_config"('a', 'b', false))", "the function set_config"},
      {R"(SELECT U&"pg_reload\005fconf"())", "a Unicode-escaped identifier"},
      {R"(SELECT "update" FROM t)", std::nullopt},
      // PostgreSQL literals and subscripts that other engines read otherwise.
      {"SELECT $$'$$, pg_reload_conf(), $$'$$", "the function pg_reload_conf"},
      {"SELECT $q$ x $q$, 'a'", std::nullopt},
      {"SELECT ARRAY[pg_terminate_backend(1)]", "the function pg_terminate_backend"},
      // Oracle's alternative quoting.
      {"SELECT q'[ ' ]', utl_http.request('x') FROM dual --'", "the function utl_http"},
      // Running a statement through EXPLAIN, either spelling.
      {"EXPLAIN (ANALYSE) SELECT 1", "EXPLAIN ANALYZE (it runs the statement)"},
      {"DESCRIBE ANALYZE SELECT 1", "EXPLAIN ANALYZE (it runs the statement)"},
      // Pragmas: the schema readers run, anything else is refused.
      {"PRAGMA table_info(t)", std::nullopt},
      {"PRAGMA main.index_list('t')", std::nullopt},
      {"PRAGMA query_only = OFF", "PRAGMA statements"},
      {"PRAGMA optimize", "PRAGMA statements"},
      // Switching the session back to read-write.
      {"RESET ALL", "RESET statements"},
      {"START TRANSACTION READ WRITE", "START statements"},
      {"COMMIT", "COMMIT statements"},
      {"SET STATEMENT tx_read_only = 0 FOR SELECT 1", "SET statements"},
      // Writing outside tables and running code.
      {"COPY t TO PROGRAM 'id'", "COPY statements"},
      {"LOAD DATA INFILE '/tmp/x' INTO TABLE t", "LOAD statements"},
      {"SELECT lo_from_bytea(0, 'x')", "the function lo_from_bytea"},
      {"SELECT pg_create_logical_replication_slot('s', 'test_decoding')",
       "the function pg_create_logical_replication_slot"},
      {"SELECT pg_import_system_collations('pg_catalog')", "the function pg_import_system_collations"},
      {"SELECT query_to_xml('SELECT 1', true, true, '')", "the function query_to_xml"},
      {"SELECT dblink_connect('x')", "the function dblink_connect"},
      {"CALL p()", "CALL statements"},
      {"EXECUTE IMMEDIATE 'SELECT 1'", "EXECUTE statements"},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(refusal(c.sql), c.phrase);
  }
}

// What a read-only server session refuses of every text it runs, the back
// end's own reads included.
TEST(CheckReadOnlySessionSql, KeepsTheSessionReadOnly) {
  const auto session_refusal = [](std::string_view sql) -> std::optional<std::string> {
    try {
      check_read_only_session_sql(sql);
      return std::nullopt;
    } catch (const core::AppError& error) {
      return error.display();
    }
  };
  const std::vector<std::pair<std::string, bool>> cases = {
      {"SET default_transaction_read_only = off", true},
      {"/**/\v RESET ALL", true},
      {"# x\nSET SESSION TRANSACTION READ WRITE", true},
      {"BEGIN READ WRITE", true},
      {"/*!50000 SET SESSION TRANSACTION READ WRITE */", true},
      {"ROLLBACK", true},
      {R"(SELECT "set_config"('default_transaction_read_only', 'off', false))", true},
      {"SELECT query_to_xml('SELECT 1', true, true, '')", true},
      // What the server runs even in a read-only transaction.
      {"COPY t TO '/tmp/t.csv'", true},
      {"ALTER SYSTEM SET work_mem = '8MB'", true},
      {"SELECT lo_from_bytea(0, 'x')", true},
      {"SELECT 1", false},
      {"SHOW TABLES", false},
      {"SELECT * FROM t WHERE a = 'set'", false},
  };
  for (const auto& [sql, refused] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(session_refusal(sql).has_value(), refused);
  }
}

}  // namespace
}  // namespace quorvel::db

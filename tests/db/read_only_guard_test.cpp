/*
 * Feeds a table of SQL texts to check_read_only_sql and compares the outcome of each with the
 * expected one. The helper turns that outcome into an optional: none when the check returns,
 * otherwise the middle of the AppError's display text, with the constant head and tail cut off.
 * Table rows therefore hold just the part that varies, such as "INSERT statements", and a change
 * to the surrounding sentence shows up in the helper's own expectations.
 */
#include "db/provider/read_only_guard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"

namespace quorvel::db {
namespace {

// The phrase of the refusal, none when the text is accepted.
std::optional<std::string> refusal(std::string_view sql) {
  try {
    check_read_only_sql(sql);
    return std::nullopt;
  } catch (const app::AppError& error) {
    // A wrong kind is recorded as a failure without stopping the helper, so the phrase is still
    // compared.
    EXPECT_EQ(error.kind(), app::AppErrorKind::kReadOnly);
    // The head ends and the tail begins with a blank, so the phrase between them carries none at
    // its edges.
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
  // Quoted or bracketed words pass, as 'drop table x' and [delete] show, but a
  // conditional-execution comment is refused even inside a string literal. A keyword in an
  // ordinary -- comment is refused too.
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
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.sql);
    // Comparing optionals covers both outcomes at once: none equals none, and a phrase must match
    // exactly.
    EXPECT_EQ(refusal(c.sql), c.phrase);
  }
}

}  // namespace
}  // namespace quorvel::db

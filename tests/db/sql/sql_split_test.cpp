/*
 * Checks the splitter that cuts an SQL script into single statements, and the helpers that
 * describe one statement. split_sql_statements cuts at semicolons and also at a line that begins
 * with a statement word, so most tables pair a text that must be cut with a close relative that
 * must stay whole. Quotes, comments, dollar quotes, parentheses and routine bodies each suspend
 * one or both kinds of cut. Further tests cover strip_leading_comments, the failure text and first
 * keyword of a statement, and random input, where only general rules about the pieces can be
 * checked.
 */
#include "db/sql/sql_split.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/sql/statement_frame.hpp"

namespace quorvel::db {
namespace {

using Pieces = std::vector<std::string>;

// The pieces are expected without the semicolon that ended them, without surrounding blanks and
// without comments in front; a comment after the statement on its last line stays.
struct SplitCase {
  std::string text;
  Pieces pieces;
};

TEST(SplitSqlStatements, CutsAsUsersWriteSql) {
  // Parentheses hold back a line cut but not a semicolon: "SELECT (1\nSELECT 2)" stays whole while
  // "SELECT (1; SELECT 2)" becomes two. A backslash escapes a quote inside single quotes but not
  // inside double quotes, so "a\" is complete and the semicolon after it cuts. A statement word
  // counts only as a whole word, which is why USE_X and SELECT2 do not start a statement. In the
  // procedure END IF closes the IF, so the body runs on to the last END. Unclosed quotes and
  // comments run to the end of the text.
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"  \n\t ", {}},
      {"-- only a comment\n/* and a block */", {}},
      {";;;", {}},
      {"SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1 ;;", {"SELECT 1"}},
      {"SELECT 1\nSELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1\r\n\r\nSELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1\n-- next one\nSELECT 2", {"SELECT 1", "SELECT 2"}},
      {"-- lead\nSELECT 1", {"SELECT 1"}},
      {"SELECT a,\nSELECT b", {"SELECT a,\nSELECT b"}},
      {"SELECT * FROM t WHERE x IN\nSELECT y FROM s", {"SELECT * FROM t WHERE x IN\nSELECT y FROM s"}},
      {"SELECT 1 UNION\nSELECT 2", {"SELECT 1 UNION\nSELECT 2"}},
      {"SELECT 1\nUNION ALL\nSELECT 2", {"SELECT 1\nUNION ALL\nSELECT 2"}},
      {"SELECT 1\n  UNION ALL\nSELECT 2", {"SELECT 1\n  UNION ALL\nSELECT 2"}},
      {"SELECT 1 UNION ALL\nSELECT 2", {"SELECT 1 UNION ALL\nSELECT 2"}},
      {"WITH x AS (SELECT 1)\nSELECT * FROM x", {"WITH x AS (SELECT 1)\nSELECT * FROM x"}},
      {"WITH x AS (SELECT 1)\nSELECT * FROM x\nSELECT 2", {"WITH x AS (SELECT 1)\nSELECT * FROM x", "SELECT 2"}},
      {"UPDATE t\nSET a = 1", {"UPDATE t\nSET a = 1"}},
      {"SET a = 1\nSET b = 2", {"SET a = 1", "SET b = 2"}},
      {"INSERT INTO t (a)\nSELECT a FROM s", {"INSERT INTO t (a)\nSELECT a FROM s"}},
      {"ALTER TABLE t ADD CONSTRAINT c\nCHECK (a > 0)", {"ALTER TABLE t ADD CONSTRAINT c\nCHECK (a > 0)"}},
      {"SELECT 1\nCHECK TABLE t", {"SELECT 1", "CHECK TABLE t"}},
      {"SELECT 1\nUSE_X", {"SELECT 1\nUSE_X"}},
      {"SELECT 1\nSELECT2", {"SELECT 1\nSELECT2"}},
      {"SELECT 1\n(SELECT 2)", {"SELECT 1\n(SELECT 2)"}},
      {"SELECT (1\nSELECT 2)", {"SELECT (1\nSELECT 2)"}},
      {"SELECT (1; SELECT 2)", {"SELECT (1", "SELECT 2)"}},
      {"SELECT 'a\nSELECT b'", {"SELECT 'a\nSELECT b'"}},
      {"SELECT 'It''s; fine'", {"SELECT 'It''s; fine'"}},
      {R"(SELECT 'a\';b')", {R"(SELECT 'a\';b')"}},
      {R"(SELECT "a\";b")", {R"(SELECT "a\")", R"(b")"}},
      {"SELECT /* a;\nSELECT b */ 1", {"SELECT /* a;\nSELECT b */ 1"}},
      {"CREATE PROCEDURE p() BEGIN SELECT 1; IF x THEN SELECT 2; END IF; END; SELECT 3",
       {"CREATE PROCEDURE p() BEGIN SELECT 1; IF x THEN SELECT 2; END IF; END", "SELECT 3"}},
      {"CREATE PROCEDURE p() BEGIN SELECT CASE WHEN 1 THEN 2 END; SELECT 3; END",
       {"CREATE PROCEDURE p() BEGIN SELECT CASE WHEN 1 THEN 2 END; SELECT 3; END"}},
      {"CREATE FUNCTION f() RETURNS int\nRETURN 1\nSELECT 2;", {"CREATE FUNCTION f() RETURNS int\nRETURN 1\nSELECT 2"}},
      {"CREATE TABLE t (a int)\nSELECT 1", {"CREATE TABLE t (a int)", "SELECT 1"}},
      {"EXPLAIN\nSELECT 1", {"EXPLAIN\nSELECT 1"}},
      {"SELECT 1 -- trailing; comment", {"SELECT 1 -- trailing; comment"}},
      {"SELECT 'unclosed; SELECT 2", {"SELECT 'unclosed; SELECT 2"}},
      {"SELECT 1 /* unclosed; SELECT 2", {"SELECT 1 /* unclosed; SELECT 2"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_sql_statements(c.text), c.pieces);
  }
}

TEST(SplitSqlStatements, KeepsDollarQuotedBodiesWhole) {
  // A body ends at the tag that opened it, so the bare $$ inside $a$ ... $a$ closes nothing and
  // the semicolon after it does not cut. An unclosed body takes the rest of the text with it.
  const std::vector<SplitCase> cases = {
      {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql; SELECT 1",
       {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql", "SELECT 1"}},
      {"DO $body$ BEGIN PERFORM 1; END $body$; SELECT 2", {"DO $body$ BEGIN PERFORM 1; END $body$", "SELECT 2"}},
      {"SELECT $a$ x $$ ; y $a$; SELECT 3", {"SELECT $a$ x $$ ; y $a$", "SELECT 3"}},
      {"SELECT $$ unclosed; SELECT 4", {"SELECT $$ unclosed; SELECT 4"}},
      // Positional parameters and identifiers with "$" are not quotes.
      {"SELECT $1; SELECT $2", {"SELECT $1", "SELECT $2"}},
      {"SELECT a$b$ FROM t; SELECT 5", {"SELECT a$b$ FROM t", "SELECT 5"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_sql_statements(c.text), c.pieces);
  }
}

TEST(SplitSqlStatements, KeepsHashCommentsWhole) {
  // What follows the # decides: a blank or a line end makes it a comment, as in "# it's;", whose
  // quote and semicolon then mean nothing. Read as code, that quote would open a text and swallow
  // the cut after t.
  const std::vector<SplitCase> cases = {
      {"SELECT 1 # it's; a comment\nFROM t; SELECT 2", {"SELECT 1 # it's; a comment\nFROM t", "SELECT 2"}},
      {"# heading; with a semicolon\nSELECT 1", {"SELECT 1"}},
      {"#\nSELECT 1", {"SELECT 1"}},
      // SQL Server temporary tables and PostgreSQL operators are not comments.
      {"SELECT * FROM #tmp; SELECT 2", {"SELECT * FROM #tmp", "SELECT 2"}},
      {"SELECT * FROM ##tmp; SELECT 2", {"SELECT * FROM ##tmp", "SELECT 2"}},
      {"SELECT j #> '{a}'; SELECT j #>> '{b}'", {"SELECT j #> '{a}'", "SELECT j #>> '{b}'"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_sql_statements(c.text), c.pieces);
  }
}

TEST(StripLeadingComments, SkipsBlanksAndEveryCommentKind) {
  // Blanks after the statement go as well, not just those before it.
  EXPECT_EQ(strip_leading_comments("  -- a\n /* b */ # c\n select 1 "), "select 1");
  EXPECT_EQ(strip_leading_comments("  /* x */y"), "y");
  // An unclosed block comment takes all the text, so the result is empty rather than the comment
  // itself.
  EXPECT_EQ(strip_leading_comments("/* never closed"), "");
  EXPECT_EQ(strip_leading_comments("-- to the end"), "");
  // #temp is a name here, so stripping stops at once and the later comment is kept.
  EXPECT_EQ(strip_leading_comments("#temp /* kept */"), "#temp /* kept */");
}

// CREATE opens a routine body (";" inside BEGIN ... END does not split) only
// when a routine word follows among its next words, quoted and commented
// text skipped; a table, view or similar word settles it as no routine.
TEST(SplitSqlStatements, FindsRoutineBodiesAfterCreate) {
  // In the first row 'view' is quoted and table is commented, so PROCEDURE is the first word that
  // settles it. In the last row TABLE comes first and function is just the table's name; BEGIN
  // there is a statement of its own and its semicolon cuts.
  const std::vector<SplitCase> cases = {
      {"CREATE OR REPLACE DEFINER='view' /* table */ PROCEDURE p() BEGIN SELECT 1; END; SELECT 2",
       {"CREATE OR REPLACE DEFINER='view' /* table */ PROCEDURE p() BEGIN SELECT 1; END", "SELECT 2"}},
      {"CREATE DEFINER=`table`@`%` TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET @a = 1; END; SELECT 2",
       {"CREATE DEFINER=`table`@`%` TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET @a = 1; END", "SELECT 2"}},
      {"CREATE TABLE function (a int); BEGIN; SELECT 1; END", {"CREATE TABLE function (a int)", "BEGIN", "SELECT 1", "END"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_sql_statements(c.text), c.pieces);
  }
}

// A SELECT or WITH line starts a statement only where the one before could
// end: not after a joining word, "," or "(" (comments between passed over),
// nor while the statement still waits for its query.
TEST(SplitSqlStatements, JoinsALineToAStatementThatWaitsForIt) {
  // Pairs show the moment a statement stops waiting. "INSERT INTO t" takes the next SELECT line,
  // but after "INSERT INTO t SELECT 1" or VALUES a SELECT line is new. In t.in the word after the
  // dot is a column name, not the joining IN. WITH (fillfactor = 70) lists table options and opens
  // no query, and DESC t is complete where EXPLAIN QUERY PLAN is not.
  const std::vector<SplitCase> cases = {
      {"SELECT 1 UNION -- both halves\nSELECT 2", {"SELECT 1 UNION -- both halves\nSELECT 2"}},
      {"SELECT 1 UNION\n\n/* next */\n\nSELECT 2", {"SELECT 1 UNION\n\n/* next */\n\nSELECT 2"}},
      {"SELECT 1\n    INTERSECT\nSELECT 1", {"SELECT 1\n    INTERSECT\nSELECT 1"}},
      {"SELECT 1 EXCEPT DISTINCT\nSELECT 2", {"SELECT 1 EXCEPT DISTINCT\nSELECT 2"}},
      {"SELECT 1 MINUS\nSELECT 2", {"SELECT 1 MINUS\nSELECT 2"}},
      {"CREATE VIEW v\nAS\nSELECT 1", {"CREATE VIEW v\nAS\nSELECT 1"}},
      {"CREATE TABLE t AS /* copy */\nSELECT 1", {"CREATE TABLE t AS /* copy */\nSELECT 1"}},
      {"CREATE VIEW v AS\nWITH x AS (SELECT 1)\nSELECT * FROM x", {"CREATE VIEW v AS\nWITH x AS (SELECT 1)\nSELECT * FROM x"}},
      {"INSERT INTO t\nSELECT 1", {"INSERT INTO t\nSELECT 1"}},
      {"INSERT INTO t (a, b)\nWITH x AS (SELECT 1, 2)\nSELECT * FROM x", {"INSERT INTO t (a, b)\nWITH x AS (SELECT 1, 2)\nSELECT * FROM x"}},
      {"EXPLAIN QUERY PLAN\nSELECT 1", {"EXPLAIN QUERY PLAN\nSELECT 1"}},
      {"EXPLAIN (ANALYZE, COSTS OFF)\nSELECT 1", {"EXPLAIN (ANALYZE, COSTS OFF)\nSELECT 1"}},
      {"EXPLAIN FORMAT=JSON\nSELECT 1", {"EXPLAIN FORMAT=JSON\nSELECT 1"}},
      {"EXPLAIN ANALYZE\nUPDATE t SET a = 1", {"EXPLAIN ANALYZE\nUPDATE t SET a = 1"}},
      {"WITH x AS (SELECT 1)\nDELETE FROM t", {"WITH x AS (SELECT 1)\nDELETE FROM t"}},
      {"DECLARE c CURSOR FOR\nSELECT 1", {"DECLARE c CURSOR FOR\nSELECT 1"}},
      // Complete statements still split.
      {"SELECT 1 -- one\n\n/* two */\nSELECT 2", {"SELECT 1 -- one", "SELECT 2"}},
      {"SELECT t.in\nSELECT 2", {"SELECT t.in", "SELECT 2"}},
      {"SELECT 1 UNION SELECT 2\nSELECT 3", {"SELECT 1 UNION SELECT 2", "SELECT 3"}},
      {"INSERT INTO t SELECT 1\nSELECT 2", {"INSERT INTO t SELECT 1", "SELECT 2"}},
      {"INSERT INTO t VALUES (1)\nSELECT 2", {"INSERT INTO t VALUES (1)", "SELECT 2"}},
      {"INSERT INTO t DEFAULT VALUES\nSELECT 2", {"INSERT INTO t DEFAULT VALUES", "SELECT 2"}},
      {"CREATE VIEW v AS SELECT 1\nSELECT 2", {"CREATE VIEW v AS SELECT 1", "SELECT 2"}},
      {"CREATE TABLE t (a int) WITH (fillfactor = 70)\nSELECT 1", {"CREATE TABLE t (a int) WITH (fillfactor = 70)", "SELECT 1"}},
      {"DESC t\nSELECT 1", {"DESC t", "SELECT 1"}},
      {"EXPLAIN SELECT 1\nSELECT 2", {"EXPLAIN SELECT 1", "SELECT 2"}},
      {"WITH x AS (SELECT 1) DELETE FROM t\nSELECT 2", {"WITH x AS (SELECT 1) DELETE FROM t", "SELECT 2"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_sql_statements(c.text), c.pieces);
  }
}

// In a routine body (and MariaDB's BEGIN NOT ATOMIC block) CASE opens a
// block that its END (or END CASE) closes, so neither a CASE expression nor
// a CASE statement ends the routine.
TEST(SplitSqlStatements, CountsCaseBlocksInRoutineBodies) {
  // In the first row BEGIN raises the depth to 1 and CASE to 2, END CASE brings it back to 1 and
  // the last END to 0, where the semicolon cuts. Were CASE not counted, END CASE would close the
  // body and "SELECT 3" would be torn off. A plain "BEGIN;" opens a transaction, not a block, so
  // its statements are cut one by one.
  const std::vector<SplitCase> cases = {
      {"CREATE PROCEDURE p() BEGIN CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE; SELECT 3; END; SELECT 4",
       {"CREATE PROCEDURE p() BEGIN CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE; SELECT 3; END", "SELECT 4"}},
      {"CREATE FUNCTION f() RETURNS int BEGIN RETURN (CASE WHEN 1 THEN 2 END); END; SELECT 4",
       {"CREATE FUNCTION f() RETURNS int BEGIN RETURN (CASE WHEN 1 THEN 2 END); END", "SELECT 4"}},
      {"BEGIN NOT ATOMIC\n  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN END;\n  SELECT 1;\nEND;\nSELECT 4",
       {"BEGIN NOT ATOMIC\n  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN END;\n  SELECT 1;\nEND", "SELECT 4"}},
      {"BEGIN; SELECT 1; END", {"BEGIN", "SELECT 1", "END"}},
      {"CREATE FUNCTION f() RETURNS int RETURN CASE WHEN 1 THEN 2 END; SELECT 4",
       {"CREATE FUNCTION f() RETURNS int RETURN CASE WHEN 1 THEN 2 END", "SELECT 4"}},
      {"CREATE TRIGGER tr AFTER INSERT ON a BEGIN\n  INSERT INTO b SELECT CASE WHEN new.x > 0 THEN 1 ELSE 0 END;\n"
       "  INSERT INTO c VALUES (1);\nEND;\nSELECT 4",
       {"CREATE TRIGGER tr AFTER INSERT ON a BEGIN\n  INSERT INTO b SELECT CASE WHEN new.x > 0 THEN 1 ELSE 0 END;\n"
        "  INSERT INTO c VALUES (1);\nEND",
        "SELECT 4"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_sql_statements(c.text), c.pieces);
  }
}

// UPDATE, INSERT and REPLACE continue on a SET line until their own SET or
// VALUES at the top level has been seen.
TEST(SplitSqlStatements, FollowsDmlContinuationLines) {
  // The alias set and the VALUES in the subquery stand inside parentheses, so they do not count as
  // the statement's own and the SET line still joins. After "SET a = 1" on the first line, a
  // second SET line is a new statement.
  const std::vector<SplitCase> cases = {
      {"REPLACE INTO t\nSET a = 1", {"REPLACE INTO t\nSET a = 1"}},
      {"UPDATE t SET a = 1\nSET b = 2", {"UPDATE t SET a = 1", "SET b = 2"}},
      {"UPDATE t JOIN (SELECT 1 AS set) s\nSET a = 1", {"UPDATE t JOIN (SELECT 1 AS set) s\nSET a = 1"}},
      {"INSERT INTO t VALUES (1)\nSET b = 2", {"INSERT INTO t VALUES (1)", "SET b = 2"}},
      {"INSERT INTO t (a, b) SELECT x, (VALUES (1))\nSET c = 3", {"INSERT INTO t (a, b) SELECT x, (VALUES (1))\nSET c = 3"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_sql_statements(c.text), c.pieces);
  }
}

TEST(StatementFrame, CutsTextsAndFormatsFailures) {
  // The limit counts characters, not bytes: "héllo" has five characters in six bytes of UTF-8 and
  // fits. A cut text gets an ellipsis on top of the limit.
  EXPECT_EQ(truncate_chars("héllo", 5), "héllo");
  EXPECT_EQ(truncate_chars("héllo", 2), "hé…");
  // One character over the 800 that the failure text shows, so the ellipsis must appear.
  const std::string long_statement(801, 'x');
  // The index counts from 0 and doubles as the number of statements already applied: index 0 reads
  // "Statement 1 of 1" with 0 applied.
  const std::string message = format_statement_error(0, 1, long_statement, "Query error: boom");
  EXPECT_EQ(message, "Statement 1 of 1 failed (0 already applied).\n--- SQL ---\n" + std::string(800, 'x') +
                         "…\n--- Error ---\nboom");
  // The statement is trimmed, and the driver's "error returned from database: " goes along with
  // "Query error: ".
  EXPECT_EQ(format_statement_error(1, 3, " UPDATE t SET x = 1 ",
                                   "Query error: error returned from database: relation t does not exist"),
            "Statement 2 of 3 failed (1 already applied).\n--- SQL ---\nUPDATE t SET x = 1\n--- Error ---\n"
            "relation t does not exist");
  // Only the outer prefix is removed; the inner "Connection error: " says what failed and stays.
  EXPECT_TRUE(format_statement_error(0, 1, "x", "Query error: Connection error: refused")
                  .ends_with("\nConnection error: refused"));
  EXPECT_TRUE(statement_returns_rows("-- c\nselect 1"));
  EXPECT_TRUE(statement_returns_rows("SELECT*FROM t"));
  EXPECT_TRUE(statement_returns_rows("(SELECT 1)"));
  EXPECT_FALSE(statement_returns_rows("/* a /* b */ SELECT */ DELETE FROM t", EngineKind::kPostgres));
  EXPECT_TRUE(statement_returns_rows("# note\nSHOW TABLES", EngineKind::kMySql));
  // An opening parenthesis is passed over like a comment, and the keyword comes back in upper
  // case.
  EXPECT_EQ(statement_first_keyword("-- c\n(select 1)"), "SELECT");
  EXPECT_EQ(statement_preview_text("  select\n\t 1  ", 120), "select 1");
}

// Random texts built from the characters the scanners react to: every call
// must return with pieces that are non-empty parts of the text, in order.
TEST(SplitSqlStatements, SurvivesRandomText) {
  // Whole words and markers are drawn rather than single letters, so that quotes, tags and blocks
  // open and close often. "é" takes two bytes and "\xff" is never valid UTF-8, which tests that
  // bytes outside ASCII do no harm.
  static constexpr std::string_view kAlphabet[] = {
      "SELECT", "WITH", "CREATE", "FUNCTION", "BEGIN", "END", "IF", "UPDATE", "SET", "INSERT", "VALUES", "CHECK",
      "EXPLAIN", "UNION", "$$", "$t$", "$", "#", "#>", "--", "/*", "*/", "'", "\"", "`", "\\", "(", ")", ";", "\n",
      " ", "\r\n", "x", "1", ",", "é", "\xff"};
  // The fixed seed repeats the same texts on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 1);
  std::uniform_int_distribution<int> length(0, 60);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // The length is drawn once, when the loop starts; a draw of 0 leaves the text empty.
    for (int i = length(random); i > 0; --i) text += kAlphabet[pick(random)];
    std::size_t from = 0;
    for (const std::string& piece : split_sql_statements(text)) {
      ASSERT_FALSE(piece.empty()) << text;
      // The search starts where the previous piece ended, so a piece that overlaps it or comes out
      // of order is not found. The first match can lie before the piece's true place but not after
      // it, so a correct split does not fail here.
      const std::size_t found = text.find(piece, from);
      ASSERT_NE(found, std::string::npos) << text;
      from = found + piece.size();
    }
    // The result is not looked at; the call just has to return on any of these texts.
    strip_leading_comments(text);
  }
}

}  // namespace
}  // namespace quorvel::db

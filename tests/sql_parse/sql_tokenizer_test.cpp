// The tokenizer's dialect rules: quotes, comments, operators and
// parameters accepted by one dialect and refused by another, with the
// positions of the refusals, and the quoting it shares with the statement
// splitter.

#include <gtest/gtest.h>

#include <string>

#include "db/sql/sql_split.hpp"
#include "sql_parse/sql_parse_error.hpp"
#include "sql_parse/sql_parser.hpp"
#include "sql_parse/sql_tokenizer.hpp"

namespace quorvel::sql_parse {
namespace sql_tokenizer_test {

constexpr SqlDialect kPg = SqlDialect::kPostgres;
constexpr SqlDialect kMy = SqlDialect::kMysql;
constexpr SqlDialect kLite = SqlDialect::kSqlite;

// "" when `sql` parses, else the error text.
std::string outcome(std::string_view sql, SqlDialect dialect) {
  try {
    parse_sql(sql, dialect);
  } catch (const SqlParseError& error) {
    return error.what();
  }
  return "";
}

// One text with its expected outcome per dialect; an empty string means the dialect accepts it.
struct DialectCase {
  std::string_view sql{};
  std::string_view postgres{};
  std::string_view mysql{};
  std::string_view sqlite{};
};

TEST(DialectSyntax, EachDialectTakesItsOwnQuotesCommentsAndOperators) {
  const DialectCase cases[] = {
      {"SELECT $$it's$$", "", "sql parser error: Unterminated string literal at Line: 1, Column: 12",
       "sql parser error: Unterminated string literal at Line: 1, Column: 12"},
      {"SELECT $tag$a;$$;b$tag$, $1", "", "sql parser error: Expected: a statement, found: $$ at Line: 1, Column: 15",
       "sql parser error: Expected: a statement, found: $$ at Line: 1, Column: 15"},
      {"SELECT a::int FROM t", "", "sql parser error: Unexpected character ':' at Line: 1, Column: 9",
       "sql parser error: Unexpected character ':' at Line: 1, Column: 9"},
      {"SELECT `a` FROM t", "sql parser error: Expected: an expression, found: FROM at Line: 1, Column: 12", "", ""},
      {"SELECT * FROM t LIMIT 1, 2", "sql parser error: Expected: end of statement, found: , at Line: 1, Column: 24",
       "", ""},
      {"SELECT [x] FROM t", "sql parser error: Expected: an expression, found: [ at Line: 1, Column: 8",
       "sql parser error: Unexpected character '[' at Line: 1, Column: 8", ""},
      {"# note\nSELECT 1", "sql parser error: Expected: a statement, found: # at Line: 1, Column: 1", "",
       "sql parser error: Unexpected character '#' at Line: 1, Column: 1"},
      {"SELECT 'a\\'b'", "sql parser error: Unterminated string literal at Line: 1, Column: 12", "",
       "sql parser error: Unterminated string literal at Line: 1, Column: 13"},
      {"SELECT E'a\\'b'", "", "", "sql parser error: Unterminated string literal at Line: 1, Column: 14"},
      {"SELECT /* a /* b */ c */ 1", "", "sql parser error: Expected: an expression, found: / at Line: 1, Column: 24",
       "sql parser error: Expected: an expression, found: / at Line: 1, Column: 24"},
      {"SELECT 1 /* open", "sql parser error: Unterminated block comment at Line: 1, Column: 10", "", ""},
      {"SELECT \"a\" FROM t", "", "", ""},
      {"SELECT 1--1", "", "", ""},
      {"SELECT 0x1F", "sql parser error: Trailing junk after numeric literal at Line: 1, Column: 8", "", ""},
      {"SELECT 1abc", "sql parser error: Trailing junk after numeric literal at Line: 1, Column: 8", "",
       "sql parser error: Trailing junk after numeric literal at Line: 1, Column: 8"},
      {"SELECT ?, :name, @v", "sql parser error: Expected: an expression, found: , at Line: 1, Column: 9",
       "sql parser error: Unexpected character ':' at Line: 1, Column: 11", ""},
      {"SELECT a <=> b", "", "",
       "sql parser error: Expected: an expression, found: > at Line: 1, Column: 12"},
  };
  for (const DialectCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(outcome(c.sql, kPg), c.postgres);
    EXPECT_EQ(outcome(c.sql, kMy), c.mysql);
    EXPECT_EQ(outcome(c.sql, kLite), c.sqlite);
  }
}

TEST(TokenizeSql, CountsLinesAndCharactersFromOne) {
  const std::vector<Token> tokens = tokenize_sql("SELECT\n\tü,\r\n  \"ä\"\"b\" -- x\n/* y\n */ 'z'", kPg);
  // The six are SELECT, ü, the comma, the quoted name, 'z' and the end marker; comments yield no
  // token. ASSERT stops the test on another count, since the lines below index up to 5.
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[1].text, "ü");
  EXPECT_EQ(std::pair(tokens[1].line, tokens[1].column), std::pair(2u, 2u));
  EXPECT_EQ(std::pair(tokens[2].line, tokens[2].column), std::pair(2u, 3u));
  EXPECT_EQ(tokens[3].kind, TokenKind::kQuotedIdentifier);
  // The outer quotes are dropped and the doubled quote inside becomes one.
  EXPECT_EQ(tokens[3].text, "ä\"b");
  EXPECT_EQ(std::pair(tokens[3].line, tokens[3].column), std::pair(3u, 3u));
  EXPECT_EQ(std::pair(tokens[4].line, tokens[4].column), std::pair(5u, 5u));
  EXPECT_TRUE(tokens[4].after_line_break);
  EXPECT_EQ(tokens[5].kind, TokenKind::kEnd);
  // The end marker stands one past the last character, the place that "found: EOF" errors report.
  EXPECT_EQ(std::pair(tokens[5].line, tokens[5].column), std::pair(5u, 8u));
}

TEST(TokenizeSql, SplitsPostgresOperatorsLikeTheServer) {
  // "=-" is "=" then "-"; "@>" and "||/" stay whole; "--" inside a run
  // starts a comment.
  std::vector<std::string> symbols;
  for (const Token& token : tokenize_sql("a=-1 @> b ||/ c *--x\n+d", kPg)) {
    if (token.kind == TokenKind::kSymbol) symbols.push_back(token.text);
  }
  // The * is kept although -- follows it directly, and the + comes from the next line, where the
  // comment has ended.
  EXPECT_EQ(symbols, (std::vector<std::string>{"=", "-", "@>", "||/", "*", "+"}));
}

struct SplitCase {
  SqlDialect dialect = kPg;
  std::string_view sql{};
};

// Where the statement splitter and a dialect agree on quoting, both find
// the same statements.
TEST(TokenizeSql, QuotesAndCommentsEndWhereTheStatementSplitterEndsThem) {
  // A semicolon inside a quote or comment would add a statement if one side misread it: SELECT
  // 'a;b'; SELECT 2 is two statements, and three if the quote were ignored. The splitter is given
  // no dialect, so only texts whose quoting it shares with the parser belong here.
  const SplitCase cases[] = {
      {kPg, "SELECT 'a;b'; SELECT 2"},
      {kPg, "SELECT 'it''s;'"},
      {kPg, "SELECT \"a;b\" FROM t; SELECT 1"},
      {kPg, "SELECT $$a;b$$; SELECT 1"},
      {kPg, "SELECT $tag$a;$$;b$tag$"},
      {kPg, "SELECT 1 -- x;y\n; SELECT 2"},
      {kPg, "SELECT 1 /* ; */; SELECT 2"},
      {kMy, "SELECT `a;b` FROM t; SELECT 1"},
      {kMy, "SELECT 'a\\';b'; SELECT 2"},
      {kMy, "SELECT \"a\\\";b\"; SELECT 2"},
      {kMy, "SELECT 1 # x;y\n; SELECT 2"},
      {kLite, "SELECT \"a;b\", 'c;d' FROM t; SELECT 2"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(parse_sql(c.sql, c.dialect).size(), db::split_sql_statements(c.sql).size());
  }
}

}  // namespace sql_tokenizer_test
}  // namespace quorvel::sql_parse

// A bounded random fuzz of the tokenizer and the parser: texts made of SQL
// pieces, of corpus statements cut and spliced, and of raw bytes either
// parse or fail with SqlParseError, in every dialect; nothing else escapes
// and the sanitizers see no fault. Seeds are fixed, so a failure repeats.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sql_parse/sql_corpus.hpp"
#include "sql_parse/sql_parse_error.hpp"
#include "sql_parse/sql_parser.hpp"

namespace quorvel::sql_parse {
namespace sql_parser_fuzz_test {

constexpr std::string_view kPieces[] = {
    "SELECT", "FROM", "WHERE", "JOIN", "LEFT", "ON", "USING", "(", ")", ",", ";", ".", "*", "=", "<>", "::", "[", "]",
    "'a'", "'", "\"", "\"x\"", "`", "`y`", "$$", "$1", "$t$", "?", ":n", "@v", "#", "--", "/*", "*/", "\n", " ",
    "1", "1.5e3", "0x1F", "a", "t.c", "NOT", "IN", "IS", "NULL", "CASE", "WHEN", "THEN", "END", "WITH", "AS",
    "UNION", "INSERT", "INTO", "VALUES", "UPDATE", "SET", "DELETE", "CREATE", "TABLE", "INT", "CAST", "EXISTS",
    "BETWEEN", "AND", "OR", "LIKE", "ORDER", "BY", "LIMIT", "GROUP", "HAVING", "OVER", "PARTITION", "INTERVAL",
    "ARRAY", "EXTRACT", "TRIM", "BEGIN", "COMMIT", "GRANT", "CROSS", "APPLY", "OUTER", "NATURAL", "LATERAL", "E'x'",
    "X'4'", "N'", "\\", "é", "\xff", "\xc3"};

std::string outcome(const std::string& text, SqlDialect dialect) {
  try {
    parse_sql(text, dialect);
    return "ok";
  } catch (const SqlParseError&) {
    return "refused";
  }
}

void expect_parses_or_refuses(const std::string& text) {
  for (SqlDialect dialect : {SqlDialect::kPostgres, SqlDialect::kMysql, SqlDialect::kSqlite}) {
    EXPECT_NO_THROW(outcome(text, dialect)) << text;
  }
}

TEST(SqlParserFuzz, TextsOfSqlPiecesParseOrFailCleanly) {
  std::mt19937 random(38);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) {
      text += kPieces[piece(random)];
      if (random() % 3 != 0) text += ' ';
    }
    expect_parses_or_refuses(text);
  }
}

TEST(SqlParserFuzz, CorpusStatementsCutAndSplicedParseOrFailCleanly) {
  std::mt19937 random(1105);
  const std::size_t count = std::size(testing::kSqlCorpus);
  for (int round = 0; round < 4000; ++round) {
    std::string text(testing::kSqlCorpus[random() % count].sql);
    const std::string other(testing::kSqlCorpus[random() % count].sql);
    switch (random() % 4) {
      case 0:  // cut short
        text.resize(random() % (text.size() + 1));
        break;
      case 1:  // a piece of another statement spliced in
        text.insert(random() % (text.size() + 1), other.substr(random() % (other.size() + 1)));
        break;
      case 2:  // a run of bytes dropped
        text.erase(random() % (text.size() + 1), random() % 8);
        break;
      default:  // one byte changed
        if (!text.empty()) text[random() % text.size()] = static_cast<char>(random() % 256);
    }
    expect_parses_or_refuses(text);
  }
}

TEST(SqlParserFuzz, RandomBytesParseOrFailCleanly) {
  std::mt19937 random(16106);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 64, '\0');
    for (char& c : text) c = static_cast<char>(random() % 256);
    expect_parses_or_refuses(text);
  }
}

}  // namespace sql_parser_fuzz_test
}  // namespace quorvel::sql_parse

#pragma once
// Turns SQL text into the parser's tokens by the rules of one dialect:
// PostgreSQL ("…" names, $tag$ bodies, E'…', ::), MySQL (`…` names,
// backslash escapes, "#" comments) or SQLite ("…", […] and `…` names). Where
// quotes and comments end is the SQL lexer's (sql_lex/) reading of the
// dialect; operators, numbers and what the dialect refuses are decided here.
// Comments and blanks are dropped. Positions count lines and characters from
// 1. Not a parser: it knows no keywords.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql_parse/sql_dialect.hpp"

namespace quorvel::sql_parse {

enum class TokenKind {
  kWord,              // keyword or bare name, as written
  kQuotedIdentifier,  // "x", `x`, [x]: `text` is the name without quotes
  kString,            // '…', E'…', $$…$$, N'…', X'…', B'…' (MySQL: also "…")
  kNumber,
  kParameter,         // $1, ?, :name, @name, @@name
  kSymbol,            // punctuation and operators: ( ) , ; . :: <= -> …
  kEnd,               // after the last token
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  // Words and symbols as written; the name of a quoted identifier; the body
  // of a quoted string (doubled quotes made single, escapes kept; empty for
  // dollar-quoted bodies).
  std::string text{};
  // The token as it stands in the text, for messages ("EOF" for kEnd).
  std::string_view source{};
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  // A line break between this token and the one before it (PostgreSQL
  // joins string literals only across lines).
  bool after_line_break = false;
};

// The tokens of `text`, always ending with one kEnd token. Throws
// SqlParseError for an unterminated string, name, comment or dollar body,
// and for a character the dialect does not use. One pass; never recurses.
// The tokens' `source` views point into `text`.
std::vector<Token> tokenize_sql(std::string_view text, SqlDialect dialect);

}  // namespace quorvel::sql_parse

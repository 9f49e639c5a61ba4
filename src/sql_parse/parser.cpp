/*
 * Turns SQL text into statements by moving one cursor forward over a token list, and holds the
 * primitives the statement readers are built on. parse_sql tokenizes the text and starts a Parser,
 * whose parse_statements splits at semicolons and hands each piece to parse_statement. The peek
 * functions leave the cursor alone, the accept functions move it only on a match, and the expect
 * functions throw SqlParseError when there is none. The cursor and the nesting depth are shared by
 * all readers, so a reader must leave the cursor just past what it took.
 */
#include "sql_parse/parser.hpp"

#include <fmt/format.h>

#include "core/ascii_text.hpp"
#include "sql_parse/sql_keywords.hpp"
#include "sql_parse/sql_parse_error.hpp"
#include "sql_parse/sql_parser.hpp"

namespace quorvel::sql_parse {

// The list must not be empty and must end with a kEnd token: peek falls back on the last token,
// and the skipping loops rely on meeting kEnd to stop.
Parser::Parser(std::vector<Token> tokens, SqlDialect dialect) : tokens_(std::move(tokens)), dialect_(dialect) {}

std::vector<Statement> Parser::parse_statements() {
  std::vector<Statement> statements;
  while (true) {
    // Empty statements vanish here, so ";;SELECT 1;" yields one statement.
    while (accept_symbol(";")) {
    }
    if (peek().kind == TokenKind::kEnd) break;
    statements.push_back(parse_statement());
    // Readers may stop early and leave tokens they do not know; this check turns such leftovers
    // into an error.
    if (!at_statement_end()) fail_expected("end of statement");
  }
  return statements;
}

const Token& Parser::peek(std::size_t ahead) const {
  const std::size_t index = pos_ + ahead;
  return index < tokens_.size() ? tokens_[index] : tokens_.back();
}

const Token& Parser::advance() {
  const Token& token = peek();
  // The cursor stays on the last token, so advancing at the end returns that token again instead
  // of running off the list.
  if (pos_ + 1 < tokens_.size()) ++pos_;
  return token;
}

bool Parser::at_statement_end() const { return peek().kind == TokenKind::kEnd || peek_symbol(";"); }

bool Parser::peek_symbol(std::string_view symbol, std::size_t ahead) const {
  const Token& token = peek(ahead);
  return token.kind == TokenKind::kSymbol && token.text == symbol;
}

bool Parser::peek_keyword(std::string_view keyword, std::size_t ahead) const {
  const Token& token = peek(ahead);
  // Only unquoted words count, so a quoted identifier spelled like a keyword does not match.
  return token.kind == TokenKind::kWord && core::equals_ignoring_ascii_case(token.text, keyword);
}

bool Parser::peek_any_keyword(std::initializer_list<std::string_view> keywords, std::size_t ahead) const {
  for (std::string_view keyword : keywords) {
    if (peek_keyword(keyword, ahead)) return true;
  }
  return false;
}

bool Parser::accept_symbol(std::string_view symbol) {
  if (!peek_symbol(symbol)) return false;
  advance();
  return true;
}

bool Parser::accept_keyword(std::string_view keyword) {
  if (!peek_keyword(keyword)) return false;
  advance();
  return true;
}

bool Parser::accept_keywords(std::initializer_list<std::string_view> keywords) {
  // All words are compared before the cursor moves, so a partial match such as NO before CHAIN,
  // tested for NO RELEASE, consumes nothing.
  std::size_t ahead = 0;
  for (std::string_view keyword : keywords) {
    if (!peek_keyword(keyword, ahead++)) return false;
  }
  for (std::size_t i = 0; i < keywords.size(); ++i) advance();
  return true;
}

void Parser::expect_symbol(std::string_view symbol) {
  if (!accept_symbol(symbol)) fail_expected(symbol);
}

void Parser::expect_keyword(std::string_view keyword) {
  if (!accept_keyword(keyword)) fail_expected(keyword);
}

void Parser::fail_expected(std::string_view expected) const {
  // The error names the token at the cursor, so callers must fail before advancing past the
  // offending one.
  const Token& found = peek();
  throw SqlParseError(
      fmt::format("Expected: {}, found: {} at Line: {}, Column: {}", expected, found.source, found.line, found.column));
}

Parser::Nesting::Nesting(Parser& parser) : parser_(parser) {
  if (++parser_.depth_ > kMaxNestingDepth) {
    // The destructor does not run when a constructor throws, so the level is given back here.
    --parser_.depth_;
    throw SqlParseError(kRecursionLimitMessage);
  }
}

Parser::Nesting::~Nesting() { --parser_.depth_; }

bool Parser::peek_name(std::size_t ahead) const {
  const Token& token = peek(ahead);
  if (token.kind == TokenKind::kQuotedIdentifier) return true;
  return token.kind == TokenKind::kWord && !is_reserved_word(token.text, dialect_);
}

std::string Parser::parse_name(std::string_view expected) {
  if (!peek_name()) fail_expected(expected);
  return advance().text;
}

NamePath Parser::parse_name_path(std::string_view expected) {
  NamePath path{parse_name(expected)};
  // After a dot any word is a name part (t.from, s.order).
  // A ".*" after the name is the caller's (MySQL's DELETE t.* FROM …).
  while (peek_symbol(".") && !peek_symbol("*", 1)) {
    advance();
    if (peek().kind != TokenKind::kWord && peek().kind != TokenKind::kQuotedIdentifier) fail_expected("an identifier");
    path.push_back(advance().text);
  }
  return path;
}

std::optional<std::string> Parser::parse_optional_alias() {
  if (accept_keyword("AS")) {
    const Token& token = peek();
    // After AS, PostgreSQL takes even a reserved word, while the other dialects refuse those but
    // allow a string.
    const bool allowed = token.kind == TokenKind::kQuotedIdentifier ||
                         (token.kind == TokenKind::kWord && (postgres() || !is_reserved_word(token.text, dialect_))) ||
                         (token.kind == TokenKind::kString && !postgres());
    if (!allowed) fail_expected("an alias");
    return advance().text;
  }
  // Without AS a word must pass the stricter bare-alias test, or the next clause's keyword would
  // be swallowed as an alias. No match is not an error and consumes nothing.
  const Token& token = peek();
  if (token.kind == TokenKind::kQuotedIdentifier || (token.kind == TokenKind::kString && !postgres()) ||
      (token.kind == TokenKind::kWord && can_be_bare_alias(token.text, dialect_))) {
    return advance().text;
  }
  return std::nullopt;
}

std::vector<std::string> Parser::parse_parenthesised_names() {
  Nesting nesting(*this);
  expect_symbol("(");
  std::vector<std::string> names;
  // At least one name is required, so "()" fails.
  do {
    names.push_back(parse_name("a column name"));
  } while (accept_symbol(","));
  expect_symbol(")");
  return names;
}

void Parser::skip_bracketed() {
  // Counted, not recursive: the nesting limit still applies to what is
  // skipped, so a skipped body cannot hide a 100,000-deep text.
  const int start_depth = depth_;
  while (true) {
    const Token& token = peek();
    if (token.kind == TokenKind::kEnd) fail_expected(")");
    if (token.kind == TokenKind::kSymbol && (token.text == "(" || token.text == "[")) {
      if (++depth_ > kMaxNestingDepth) {
        depth_ = start_depth;
        throw SqlParseError(kRecursionLimitMessage);
      }
    } else if (token.kind == TokenKind::kSymbol && (token.text == ")" || token.text == "]")) {
      if (depth_ == start_depth) fail_expected("(");
      --depth_;
    }
    advance();
    // Tested after advance(), so the closing bracket is consumed too. For "(a[1])" the depth goes
    // up 1, up 2, back to 1 and back to the start, where the skip ends.
    if (depth_ == start_depth) return;
  }
}

void Parser::skip_to_statement_end() {
  while (!at_statement_end()) {
    if (peek_symbol("(") || peek_symbol("[")) {
      skip_bracketed();
    } else if (peek_symbol(")") || peek_symbol("]")) {
      // A closing bracket met here has no opener within the skipped text.
      fail_expected("end of statement");
    } else {
      advance();
    }
  }
}

void Parser::skip_to_list_end() {
  // The "," or ")" is left for the caller. In "f(1, 2), b" the inner comma is skipped with its
  // brackets and the stop is at the one before b.
  while (!at_statement_end() && !peek_symbol(",") && !peek_symbol(")")) {
    if (peek_symbol("(") || peek_symbol("[")) {
      skip_bracketed();
    } else {
      advance();
    }
  }
}

std::vector<Statement> parse_sql(std::string_view text, SqlDialect dialect) {
  // Each call gets a fresh Parser, and the first error abandons the whole text, including
  // statements already read.
  Parser parser(tokenize_sql(text, dialect), dialect);
  return parser.parse_statements();
}

}  // namespace quorvel::sql_parse

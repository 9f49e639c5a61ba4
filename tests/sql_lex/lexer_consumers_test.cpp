// One table of texts that the engines read differently, fed through every
// reader of SQL text: the statement splitter, the statement bound, the page
// clause check, the parser's tokenizer, the MCP one-statement check, the
// read-only guard and unmasking. A probe (";" or a placeholder) is put at
// every position of each text in turn, and each reader must take it for
// code or for part of a literal or comment exactly where the lexer, reading
// the engine's dialect, does: so they agree on where every literal and
// comment begins and ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ai/masking/unmask.hpp"
#include "core/app_error.hpp"
#include "db/sql/engine_reading.hpp"
#include "db/sql/page_clause.hpp"
#include "db/sql/read_only_guard.hpp"
#include "db/sql/sql_split.hpp"
#include "mcp/read_only_run.hpp"
#include "pii/pii_session.hpp"
#include "sql_lex/sql_lexer.hpp"
#include "sql_parse/sql_parse_error.hpp"
#include "sql_parse/sql_tokenizer.hpp"
#include "sql_script/statement_bound.hpp"

namespace quorvel::sql_lex {
namespace lexer_consumers_test {

using db::EngineKind;

struct Row {
  std::optional<EngineKind> engine{};  // none: a text bound for no engine
  std::string_view text{};
};

// Nested comments, E'..', $a$..$a$, q'[..]', [..], backticks, "#" and "--"
// comments, doubled quotes, backslashes per dialect and unterminated forms.
constexpr Row kRows[] = {
    {std::nullopt, "a 'b;c' d"},
    {std::nullopt, "a 'b\\';c' d"},
    {std::nullopt, "a \"b;c\" `d;e` f"},
    {std::nullopt, "a # b;c\nd"},
    {std::nullopt, "a #b;c #>d;e"},
    {std::nullopt, "a -- b;c\nd"},
    {std::nullopt, "a /* b /* c */ d;e */ f"},
    {std::nullopt, "a $x$ b;c $x$ d"},
    {std::nullopt, "a$$ b;c $$"},
    {std::nullopt, "a 'it''s;x' 'open;"},
    {EngineKind::kPostgres, "a E'b\\';c' d"},
    {EngineKind::kPostgres, "a 'b\\';c' d"},
    {EngineKind::kPostgres, "a /* b /* c */ ;d */ e"},
    {EngineKind::kPostgres, "a $x$ b $y$;c $x$ d"},
    {EngineKind::kPostgres, "a $1;b # c;d"},
    {EngineKind::kPostgres, "a U&\"b;c\" \"d\"\";e\" f"},
    {EngineKind::kPostgres, "a /* open;"},
    {EngineKind::kPostgres, "a $$ open;"},
    {EngineKind::kMySql, "a 'b\\';c' d"},
    {EngineKind::kMySql, "a \"b\\\";c\" `d``;e` f"},
    {EngineKind::kMySql, "a # b;c\nd"},
    {EngineKind::kMySql, "a --b;c -- d;e\nf"},
    {EngineKind::kMySql, "a /* b /* c */ ;d */"},
    {EngineKind::kMySql, "a @'b;c' _utf8'd;e' f"},
    {EngineKind::kMySql, "a 'open\\';"},
    {EngineKind::kSqlite, "a [b;c] [d]];e] f"},
    {EngineKind::kSqlite, "a \"b;c\" `d;e` 'f\\';g'"},
    {EngineKind::kSqlite, "a $v(b;c) $w(d ;e) f"},
    {EngineKind::kSqlite, "a #p;b /* c /* d */ ;e */"},
    {EngineKind::kSqlServer, "a [b]];c] d"},
    {EngineKind::kSqlServer, "a /* b /* c */ ;d */ e"},
    {EngineKind::kSqlServer, "a #t;b N'c;d' 'e\\';f'"},
    {EngineKind::kOracle, "a q'[b;c]' nq'{d';e}' f"},
    {EngineKind::kOracle, "a q'!b;c!' q' d;e' f"},
    {EngineKind::kOracle, "a :b;c x#q'[d;e]' f"},
};

std::string trace(const Row& row, std::string_view probed) {
  return std::string(row.engine ? dialect_rules(db::engine_dialect(*row.engine)).name : "no engine") + ": " +
         std::string(probed);
}

bool is_white_or_comment(const SqlToken& token) {
  return token.kind == TokenKind::kWhiteSpace || token.kind == TokenKind::kLineComment ||
         token.kind == TokenKind::kBlockComment;
}

bool is_semicolon(std::string_view text, const SqlToken& token) {
  return token.kind == TokenKind::kSymbol && text[token.begin] == ';';
}

// What the lexer says of `text`: the statements the splitter must cut (a
// text of one line, or of lines that begin no statement), the ";" that
// stand in code, and the strings and quoted names.
struct Reference {
  std::vector<std::string> pieces{};
  std::vector<std::size_t> separators{};
  std::vector<std::pair<std::size_t, std::size_t>> literals{};
};

Reference reference(std::string_view text, SqlReading reading) {
  Reference ref;
  std::optional<std::size_t> first;  // of the statement: its first token that is not white space or a comment
  const auto end_statement = [&](std::size_t end) {
    if (!first) return;
    // A statement's text loses the blanks and ";" at its end, even inside a
    // literal the text's end left open.
    std::string_view piece = text.substr(*first, end - *first);
    while (!piece.empty() && std::string_view("; \n").find(piece.back()) != std::string_view::npos) {
      piece.remove_suffix(1);
    }
    ref.pieces.emplace_back(piece);
    first.reset();
  };
  for (const SqlToken& token : lex_sql(text, reading)) {
    if (is_semicolon(text, token)) {
      ref.separators.push_back(token.begin);
      end_statement(token.begin);
      continue;
    }
    if (token.kind == TokenKind::kString || token.kind == TokenKind::kQuotedName) {
      ref.literals.emplace_back(token.begin, token.end);
    }
    if (!first && !is_white_or_comment(token)) first = token.begin;
  }
  end_statement(text.size());
  return ref;
}

// The statement bound's refusal of `text` under `max_bytes`, empty when it
// passes: a statement opens at its first token that is not white space and
// closes at a ";" in code.
std::string reference_bound_error(std::string_view text, SqlReading reading, std::size_t max_bytes) {
  std::optional<std::size_t> start;
  const auto check = [&](std::size_t end) -> std::string {
    if (!start || end - *start <= max_bytes) return "";
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*start), '\n');
    return "Store error: statement at line " + std::to_string(line) + " (from byte " + std::to_string(*start) +
           ") is longer than " + std::to_string(max_bytes) + " bytes";
  };
  for (const SqlToken& token : lex_sql(text, reading)) {
    if (is_semicolon(text, token)) {
      if (std::string error = check(token.begin); !error.empty()) return error;
      start.reset();
    } else if (!start && token.kind != TokenKind::kWhiteSpace) {
      start = token.begin;
    }
  }
  return check(text.size());
}

std::string bound_error(std::string_view text, std::optional<EngineKind> engine, std::size_t max_bytes,
                        std::size_t piece) {
  sql_script::StatementBound bound(max_bytes, engine);
  try {
    for (std::size_t at = 0; at < text.size(); at += piece) bound.take(text.substr(at, piece));
  } catch (const core::AppError& error) {
    return error.display();
  }
  return "";
}

// The page check's refusal, as the lexer reads the text in each backslash
// setting the server may have: the first comment or ";" in code, or the
// first literal the end cuts off.
std::string reference_page_refusal(std::string_view text, EngineKind engine) {
  std::vector<SqlReading> readings{{.dialect = db::engine_dialect(engine), .backslash_escapes = false}};
  if (engine == EngineKind::kMySql || engine == EngineKind::kPostgres) {
    readings.push_back({.dialect = db::engine_dialect(engine), .backslash_escapes = true});
  }
  for (const SqlReading reading : readings) {
    for (const SqlToken& token : lex_sql(text, reading)) {
      if (is_semicolon(text, token) || token.kind == TokenKind::kLineComment ||
          token.kind == TokenKind::kBlockComment) {
        return "Query error: Filter clauses cannot contain comments or statement separators";
      }
      if (token.unterminated) return "Query error: Filter clauses cannot end inside a quoted text";
    }
  }
  return "";
}

std::string page_refusal(std::string_view text, EngineKind engine) {
  try {
    db::check_page_filter(text, engine);
  } catch (const core::AppError& error) {
    return error.display();
  }
  return "";
}

std::optional<std::string> read_only_refusal(std::string_view sql, const auto& check) {
  try {
    check(sql);
  } catch (const core::AppError& error) {
    return error.display();
  }
  return std::nullopt;
}

std::optional<sql_parse::SqlDialect> parser_dialect(std::optional<EngineKind> engine) {
  if (engine == EngineKind::kPostgres) return sql_parse::SqlDialect::kPostgres;
  if (engine == EngineKind::kMySql) return sql_parse::SqlDialect::kMysql;
  if (engine == EngineKind::kSqlite) return sql_parse::SqlDialect::kSqlite;
  return std::nullopt;
}

// "Line: l, Column: c" of a byte offset of an ASCII text.
std::string position_of(std::string_view text, std::size_t offset) {
  const std::size_t feed = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  const bool after_feed = feed != std::string_view::npos && feed < offset;
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
  return "Line: " + std::to_string(line) + ", Column: " + std::to_string(after_feed ? offset - feed : offset + 1);
}

// Whether the parser's tokens put ";" and literals where the lexer does;
// false when the text is one the dialect's parser refuses for another
// reason than an unterminated run (then nothing is compared).
bool parser_agrees(std::string_view text, sql_parse::SqlDialect dialect, SqlReading reading, const Reference& ref) {
  std::vector<sql_parse::Token> tokens;
  try {
    tokens = sql_parse::tokenize_sql(text, dialect);
  } catch (const sql_parse::SqlParseError& error) {
    const std::string message = error.what();
    if (message.find("Unterminated") == std::string::npos) return false;
    // The first run the end cuts off (an open block comment only refused by
    // PostgreSQL), where the parser says it starts.
    for (const SqlToken& token : lex_sql(text, reading)) {
      const bool refused = token.kind != TokenKind::kBlockComment || dialect == sql_parse::SqlDialect::kPostgres;
      if (!token.unterminated || !refused) continue;
      const std::size_t at = token.begin + (token.kind == TokenKind::kQuotedName ? token.prefix : 0);
      EXPECT_NE(message.find(position_of(text, at)), std::string::npos) << message;
      return true;
    }
    ADD_FAILURE() << "the parser refused what the lexer closes: " << message;
    return true;
  }
  std::vector<std::size_t> separators;
  std::vector<std::pair<std::size_t, std::size_t>> literals;
  for (const sql_parse::Token& token : tokens) {
    const auto begin = static_cast<std::size_t>(token.source.data() - text.data());
    if (token.kind == sql_parse::TokenKind::kSymbol && token.text == ";") separators.push_back(begin);
    if (token.kind == sql_parse::TokenKind::kString || token.kind == sql_parse::TokenKind::kQuotedIdentifier) {
      literals.emplace_back(begin, begin + token.source.size());
    }
  }
  EXPECT_EQ(separators, ref.separators);
  EXPECT_EQ(literals, ref.literals);
  return true;
}

// ";" (and a word to run) at every position: every reader cuts where the
// lexer sees a ";" in code.
TEST(LexerConsumers, AgreeWhereEveryLiteralAndCommentEnds) {
  std::size_t parser_compared = 0;
  std::size_t parser_skipped = 0;
  for (const Row& row : kRows) {
    const SqlReading reading = db::engine_reading(row.engine);
    for (std::size_t p = 0; p <= row.text.size(); ++p) {
      const std::string head = "SELECT " + std::string(row.text.substr(0, p));
      const std::string probed = head + ";vacuum " + std::string(row.text.substr(p));
      SCOPED_TRACE(trace(row, probed));
      const Reference ref = reference(probed, reading);
      const auto separates = [&](const Reference& read) {
        return std::find(read.separators.begin(), read.separators.end(), head.size()) != read.separators.end();
      };

      EXPECT_EQ(db::split_sql_statements(probed, row.engine), ref.pieces);
      for (const std::size_t max_bytes : {std::size_t{4}, std::size_t{12}}) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, probed.size()}) {
          EXPECT_EQ(bound_error(probed, row.engine, max_bytes, piece),
                    reference_bound_error(probed, reading, max_bytes))
              << "bound " << max_bytes << " in pieces of " << piece;
        }
      }
      if (const auto dialect = parser_dialect(row.engine)) {
        ++(parser_agrees(probed, *dialect, reading, ref) ? parser_compared : parser_skipped);
      }
      if (!row.engine) continue;
      // run_query's one-statement check (a write among several statements
      // is refused as a write before it).
      EXPECT_EQ(mcp::holds_several_statements(probed, *row.engine), ref.pieces.size() > 1);
      // The guard checks every statement the engine is given, and sees a
      // statement start only where some reading it trusts has one.
      const bool dialect_free_separates = separates(reference(probed, db::engine_reading(std::nullopt)));
      for (const auto& guard : {+[](std::string_view sql, EngineKind engine) { db::check_read_only_sql(sql, engine); },
                                +[](std::string_view sql, EngineKind engine) {
                                  db::check_read_only_session_sql(sql, engine);
                                }}) {
        const std::optional<std::string> refusal =
            read_only_refusal(probed, [&](std::string_view sql) { guard(sql, *row.engine); });
        if (separates(ref)) {
          EXPECT_TRUE(refusal.has_value());
        } else if (!dialect_free_separates) {
          EXPECT_EQ(refusal.value_or("").find("VACUUM"), std::string::npos) << *refusal;
        }
      }
      const std::string filter = std::string(row.text.substr(0, p)) + ";" + std::string(row.text.substr(p));
      EXPECT_EQ(page_refusal(filter, *row.engine), reference_page_refusal(filter, *row.engine)) << filter;
    }
  }
  // Most probed texts are ones the parsers take: the comparison above ran.
  EXPECT_GT(parser_compared, 4 * parser_skipped);
}

// The quote of the literal that `offset` stands in as unmasking reads the
// text: a dollar body is read as code again.
char literal_quote_at(std::string_view text, SqlReading reading, std::size_t from, std::size_t offset) {
  SqlLexer lexer(text, reading, from);
  SqlToken token;
  while (lexer.next(token)) {
    if (token.end <= offset) continue;
    const bool quoted_parameter = token.kind == TokenKind::kParameter && token.prefix > 0;
    if ((token.kind != TokenKind::kString && !quoted_parameter) || offset < body_begin(token) ||
        offset >= body_end(token)) {
      return '\0';
    }
    if (token.form == StringForm::kDollar) {
      return literal_quote_at(text.substr(0, body_end(token)), reading, body_begin(token), offset);
    }
    return token.form == StringForm::kAlternative ? '\0' : text[token.begin + token.prefix];
  }
  return '\0';
}

ai::SqlTextDialect unmask_dialect(std::optional<EngineKind> engine) {
  if (!engine) return ai::SqlTextDialect::kStandard;
  switch (*engine) {
    case EngineKind::kPostgres:
      return ai::SqlTextDialect::kPostgres;
    case EngineKind::kMySql:
      return ai::SqlTextDialect::kMysql;
    case EngineKind::kOracle:
      return ai::SqlTextDialect::kOracle;
    case EngineKind::kSqlServer:
      return ai::SqlTextDialect::kSqlServer;
    case EngineKind::kSqlite:
      break;
  }
  return ai::SqlTextDialect::kSqlite;
}

// A placeholder at every position: unmasking doubles the quote of the
// literal the lexer puts it in, and only there.
TEST(LexerConsumers, UnmaskingFindsLiteralsWhereTheLexerDoes) {
  pii::GuardedPiiSession guarded;
  const std::string value = "O'Brien says \"hi\"";
  const std::string placeholder =
      *pii::assign_pii_placeholder(*pii::lock_pii_session(guarded), pii::PiiKind::kName, value);
  for (const Row& row : kRows) {
    const SqlReading reading{.dialect = row.engine ? db::engine_dialect(*row.engine) : Dialect::kStandard};
    for (std::size_t p = 0; p <= row.text.size(); ++p) {
      const std::string head = std::string(row.text.substr(0, p)) + " ";
      const std::string tail = " " + std::string(row.text.substr(p));
      const std::string probed = head + placeholder + tail;
      SCOPED_TRACE(trace(row, probed));
      std::string restored;
      const char quote = literal_quote_at(probed, reading, 0, head.size());
      for (const char c : value) {
        restored.push_back(c);
        if (quote != '\0' && c == quote) restored.push_back(c);
      }
      EXPECT_EQ(ai::unmask_text_json(*pii::lock_pii_session(guarded), probed, false, unmask_dialect(row.engine)),
                head + restored + tail);
    }
  }
}

}  // namespace lexer_consumers_test
}  // namespace quorvel::sql_lex

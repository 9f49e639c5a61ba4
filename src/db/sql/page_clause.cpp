#include "db/sql/page_clause.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/sql/engine_reading.hpp"
#include "sql_lex/sql_lexer.hpp"

namespace quorvel::db {
namespace {

constexpr std::string_view kCommentMessage = "Filter clauses cannot contain comments or statement separators";
constexpr std::string_view kNulMessage = "Filter clauses cannot contain NUL characters";
constexpr std::string_view kOpenQuoteMessage = "Filter clauses cannot end inside a quoted text";
constexpr std::string_view kParenthesesMessage = "Filter clauses must have balanced parentheses";
constexpr std::string_view kOrderShapeMessage =
    "Order clauses must be a comma-separated list of expressions, each optionally followed by ASC or DESC and "
    "NULLS FIRST or NULLS LAST";

// Words that write or run code; refused anywhere outside quotes.
constexpr std::array<std::string_view, 14> kPageRefusedWords = {"DROP",   "DELETE", "INSERT", "UPDATE", "TRUNCATE",
                                                          "ALTER",  "CREATE", "GRANT",  "REVOKE", "UNION",
                                                          "INTO",   "EXEC",   "EXECUTE", "CALL"};

// Words that would end the expression and start another clause of the
// statement; refused outside parentheses.
constexpr std::array<std::string_view, 17> kClauseWords = {
    "SELECT", "WHERE", "GROUP",     "HAVING", "ORDER", "LIMIT",  "OFFSET", "FETCH",    "FOR",
    "WINDOW", "INTERSECT", "EXCEPT", "MINUS", "RETURNING", "LOCK", "OPTION", "PROCEDURE"};

[[noreturn]] void refuse(std::string_view message) { throw core::AppError::query(std::string(message)); }

enum class TokenKind { kWord, kQuoted, kComma, kOther };

struct Token {
  TokenKind kind = TokenKind::kOther;
  std::string upper{};  // words only: ASCII upper-cased
  int depth = 0;        // parentheses open around the token
};

// Reads `text` token by token the way `dialect` does (sql_lex/).
// `backslash_escapes` says whether a backslash escapes the next character
// inside string literals: MySQL does so unless NO_BACKSLASH_ESCAPES is set,
// PostgreSQL when standard_conforming_strings is off. Callers scan both ways
// where the server's setting decides, and accept only when both readings
// pass.
std::vector<Token> scan(std::string_view text, EngineKind dialect, bool backslash_escapes) {
  std::vector<Token> tokens;
  int depth = 0;
  const auto push = [&](TokenKind kind) { tokens.push_back(Token{.kind = kind, .upper = {}, .depth = depth}); };
  const sql_lex::SqlReading reading{.dialect = engine_dialect(dialect), .backslash_escapes = backslash_escapes};
  sql_lex::SqlLexer lexer(text, reading);
  sql_lex::SqlToken token;
  while (lexer.next(token)) {
    const std::string_view written = text.substr(token.begin, token.end - token.begin);
    switch (token.kind) {
      case sql_lex::TokenKind::kWhiteSpace:
        break;
      case sql_lex::TokenKind::kLineComment:
      case sql_lex::TokenKind::kBlockComment:
        refuse(kCommentMessage);
      case sql_lex::TokenKind::kString:
      case sql_lex::TokenKind::kQuotedName: {
        const bool has_nul = written.find('\0') != std::string_view::npos;
        // A dollar body or q'..' literal is found whole before its content is
        // looked at; a quoted run is read up to a NUL.
        const bool found_whole =
            token.form == sql_lex::StringForm::kDollar || token.form == sql_lex::StringForm::kAlternative;
        if (token.unterminated && (found_whole || !has_nul)) refuse(kOpenQuoteMessage);
        if (has_nul) refuse(kNulMessage);
        push(TokenKind::kQuoted);
        break;
      }
      case sql_lex::TokenKind::kWord:
        tokens.push_back(Token{.kind = TokenKind::kWord, .upper = core::ascii_upper(written), .depth = depth});
        break;
      case sql_lex::TokenKind::kSymbol:
        if (written == std::string_view("\0", 1)) refuse(kNulMessage);
        if (written == ";") refuse(kCommentMessage);
        if (written == "(") ++depth;
        if (written == ")" && --depth < 0) refuse(kParenthesesMessage);
        push(written == "," ? TokenKind::kComma : TokenKind::kOther);
        break;
      default:  // numbers, parameters (MySQL's @'..' may hold a NUL, SQLite's $a(..) be left open)
        if (written.find('\0') != std::string_view::npos) refuse(kNulMessage);
        if (token.unterminated) refuse(kOpenQuoteMessage);
        push(TokenKind::kOther);
        break;
    }
  }
  if (depth != 0) refuse(kParenthesesMessage);
  return tokens;
}

std::string lower(std::string_view upper) {
  std::string out(upper);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
bool is_listed_word(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::string_view candidate : words) {
    if (candidate == word) return true;
  }
  return false;
}

void check_words(const std::vector<Token>& tokens) {
  for (const Token& token : tokens) {
    if (token.kind != TokenKind::kWord) continue;
    if (is_listed_word(kPageRefusedWords, token.upper) || (token.depth == 0 && is_listed_word(kClauseWords, token.upper))) {
      refuse("Filter clause contains forbidden keyword: " + lower(token.upper));
    }
  }
}

// The readings a text must survive: both backslash settings where the
// server's configuration picks one, else the dialect's only reading.
std::vector<std::vector<Token>> scan_all_readings(std::string_view text, EngineKind dialect) {
  std::vector<std::vector<Token>> readings;
  readings.push_back(scan(text, dialect, false));
  if (dialect == EngineKind::kMySql || dialect == EngineKind::kPostgres) readings.push_back(scan(text, dialect, true));
  for (const auto& tokens : readings) check_words(tokens);
  return readings;
}

bool is_word(const Token& token, std::string_view upper) {
  return token.kind == TokenKind::kWord && token.depth == 0 && token.upper == upper;
}

// One ordering term: expression [ASC|DESC] [NULLS FIRST|LAST].
void check_order_term(const Token* begin, const Token* end) {
  if (end - begin >= 2 && is_word(*(end - 2), "NULLS") && (is_word(*(end - 1), "FIRST") || is_word(*(end - 1), "LAST"))) {
    end -= 2;
  }
  if (end - begin >= 1 && (is_word(*(end - 1), "ASC") || is_word(*(end - 1), "DESC"))) end -= 1;
  if (begin == end) refuse(kOrderShapeMessage);
  for (const Token* token = begin; token != end; ++token) {
    if (is_word(*token, "ASC") || is_word(*token, "DESC") || is_word(*token, "NULLS")) refuse(kOrderShapeMessage);
  }
}

}  // namespace

std::string check_page_filter(std::string_view text, EngineKind dialect) {
  const std::string_view trimmed = core::trim_unicode_white_space(text);
  if (trimmed.empty()) return {};
  scan_all_readings(trimmed, dialect);
  return std::string(trimmed);
}

std::string check_page_order(std::string_view text, EngineKind dialect) {
  const std::string_view trimmed = core::trim_unicode_white_space(text);
  if (trimmed.empty()) return {};
  for (const auto& tokens : scan_all_readings(trimmed, dialect)) {
    const Token* term_begin = tokens.data();
    const Token* const end = tokens.data() + tokens.size();
    for (const Token* token = term_begin; token != end; ++token) {
      if (token->kind == TokenKind::kComma && token->depth == 0) {
        check_order_term(term_begin, token);
        term_begin = token + 1;
      }
    }
    check_order_term(term_begin, end);
  }
  return std::string(trimmed);
}

}  // namespace quorvel::db

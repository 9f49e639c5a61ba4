#include "db/sql/page_clause.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::db {
namespace {

constexpr std::string_view kCommentMessage = "Filter clauses cannot contain comments or statement separators";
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

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '@' || c >= 0x80;
}

// Reads `text` token by token the way `dialect` does. `backslash_escapes`
// says whether a backslash escapes the next character inside string
// literals: MySQL does so unless NO_BACKSLASH_ESCAPES is set, PostgreSQL when
// standard_conforming_strings is off. Callers scan both ways where the
// server's setting decides, and accept only when both readings pass.
class Scanner {
 public:
  Scanner(std::string_view text, EngineKind dialect, bool backslash_escapes)
      : text_(text), dialect_(dialect), escapes_(backslash_escapes) {}

  std::vector<Token> run() {
    while (pos_ < text_.size()) step();
    if (depth_ != 0) refuse("Filter clauses must have balanced parentheses");
    return std::move(tokens_);
  }

 private:
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  void step() {
    const char c = text_[pos_];
    if (c == '\0') refuse("Filter clauses cannot contain NUL characters");
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++pos_;
      return;
    }
    if (c == ';' || (c == '-' && peek(1) == '-') || (c == '/' && peek(1) == '*') ||
        (c == '#' && dialect_ == EngineKind::kMySql)) {
      refuse(kCommentMessage);
    }
    if (c == '\'') return quoted('\'', string_escapes(false));
    if (c == '"') {
      // MySQL reads "..." as a string unless ANSI_QUOTES is on; elsewhere it
      // is an identifier, where a backslash is plain.
      return quoted('"', dialect_ == EngineKind::kMySql && escapes_);
    }
    if (c == '`' && (dialect_ == EngineKind::kMySql || dialect_ == EngineKind::kSqlite)) return quoted('`', false);
    if (c == '[' && (dialect_ == EngineKind::kSqlServer || dialect_ == EngineKind::kSqlite)) {
      return quoted(']', false);
    }
    if (c == '$' && dialect_ == EngineKind::kPostgres && dollar_quote()) return;
    if (c == '(') {
      ++depth_;
      push(TokenKind::kOther);
      ++pos_;
      return;
    }
    if (c == ')') {
      if (--depth_ < 0) refuse("Filter clauses must have balanced parentheses");
      push(TokenKind::kOther);
      ++pos_;
      return;
    }
    if (c == ',') {
      push(TokenKind::kComma);
      ++pos_;
      return;
    }
    if (is_word_byte(static_cast<unsigned char>(c))) return word();
    push(TokenKind::kOther);
    ++pos_;
  }

  bool string_escapes(bool escape_prefix) const {
    if (escape_prefix) return true;
    return escapes_ && (dialect_ == EngineKind::kMySql || dialect_ == EngineKind::kPostgres);
  }

  void word() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_word_byte(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    const std::string upper = core::ascii_upper(text_.substr(start, pos_ - start));
    if (peek() == '\'') {
      // A prefix glued to a literal: PostgreSQL's E'..' escapes backslashes,
      // Oracle's q'[..]' quotes with a delimiter of its own.
      if (dialect_ == EngineKind::kPostgres && upper == "E") return quoted('\'', true);
      if (dialect_ == EngineKind::kOracle && (upper == "Q" || upper == "NQ")) return oracle_q_quote();
      return quoted('\'', string_escapes(false));
    }
    tokens_.push_back(Token{.kind = TokenKind::kWord, .upper = upper, .depth = depth_});
  }

  // Skips a literal or quoted identifier that opens at pos_ and closes at
  // `close`; a doubled closing character stays inside.
  void quoted(char close, bool escapes) {
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (escapes && c == '\\') {
        pos_ += 2;
        continue;
      }
      if (c == '\0') refuse("Filter clauses cannot contain NUL characters");
      if (c == close) {
        if (peek(1) == close) {
          pos_ += 2;
          continue;
        }
        ++pos_;
        push(TokenKind::kQuoted);
        return;
      }
      ++pos_;
    }
    refuse("Filter clauses cannot end inside a quoted text");
  }

  // $tag$ ... $tag$; false when the dollar does not open one ($1, a$b).
  bool dollar_quote() {
    std::size_t end = pos_ + 1;
    while (end < text_.size() && text_[end] != '$') {
      const auto c = static_cast<unsigned char>(text_[end]);
      const bool tag_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80 ||
                            (c >= '0' && c <= '9' && end > pos_ + 1);
      if (!tag_char) return false;
      ++end;
    }
    if (end >= text_.size()) return false;
    const std::string_view tag = text_.substr(pos_, end - pos_ + 1);
    const std::size_t close = text_.find(tag, end + 1);
    if (close == std::string_view::npos) refuse("Filter clauses cannot end inside a quoted text");
    if (text_.substr(end + 1, close - end - 1).find('\0') != std::string_view::npos) {
      refuse("Filter clauses cannot contain NUL characters");
    }
    pos_ = close + tag.size();
    push(TokenKind::kQuoted);
    return true;
  }

  // q'<d>...<d>' where the closing delimiter pairs with the opening one.
  void oracle_q_quote() {
    pos_ += 1;  // the quote
    if (pos_ >= text_.size()) refuse("Filter clauses cannot end inside a quoted text");
    const char open = text_[pos_];
    char close = open;
    if (open == '[') close = ']';
    if (open == '{') close = '}';
    if (open == '<') close = '>';
    if (open == '(') close = ')';
    const std::size_t start = pos_ + 1;
    for (std::size_t i = start; i + 1 < text_.size(); ++i) {
      if (text_[i] == close && text_[i + 1] == '\'') {
        if (text_.substr(start, i - start).find('\0') != std::string_view::npos) {
          refuse("Filter clauses cannot contain NUL characters");
        }
        pos_ = i + 2;
        push(TokenKind::kQuoted);
        return;
      }
    }
    refuse("Filter clauses cannot end inside a quoted text");
  }

  void push(TokenKind kind) { tokens_.push_back(Token{.kind = kind, .upper = {}, .depth = depth_}); }

  std::string_view text_;
  EngineKind dialect_;
  bool escapes_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::vector<Token> tokens_;
};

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
  readings.push_back(Scanner(text, dialect, false).run());
  if (dialect == EngineKind::kMySql || dialect == EngineKind::kPostgres) {
    readings.push_back(Scanner(text, dialect, true).run());
  }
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

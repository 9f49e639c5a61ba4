#include "sql_parse/sql_tokenizer.hpp"

#include <array>
#include <fmt/format.h>

#include "core/unicode_text.hpp"
#include "sql_lex/sql_lexer.hpp"
#include "sql_parse/sql_parse_error.hpp"

namespace quorvel::sql_parse {
namespace {

using LexKind = sql_lex::TokenKind;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_high_byte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
// A byte that would run on a number or parameter: the parser refuses "1abc"
// and "$1a" where the lexer ends the number or parameter before it.
bool is_word_char(char c) {
  return is_ascii_letter(c) || c == '_' || is_high_byte(c) || is_ascii_digit(c) || c == '$';
}

// Characters of PostgreSQL's operator names.
bool is_pg_operator_char(char c) {
  constexpr std::string_view kChars = "+-*/<>=~!@#%^&|`?";
  return kChars.find(c) != std::string_view::npos;
}

// Multi-character operators of MySQL and SQLite, longest first, and their
// one-character operators.
constexpr std::array<std::string_view, 12> kMysqlOperators{"<=>", "->>", "->", "<=", ">=", "<>",
                                                           "!=",  "<<",  ">>", "&&", "||", ":="};
constexpr std::string_view kMysqlSingles = "=<>~&|^!+-*/%";
constexpr std::array<std::string_view, 10> kSqliteOperators{"->>", "->", "||", "<=", ">=",
                                                            "==",  "!=", "<>", "<<", ">>"};
constexpr std::string_view kSqliteSingles = "=<>~&|+-*/%";

template <std::size_t N>
std::string_view operator_at(std::string_view text, std::size_t start, const std::array<std::string_view, N>& longer,
                             std::string_view singles) {
  for (std::string_view op : longer) {
    if (text.substr(start, op.size()) == op) return op;
  }
  if (singles.find(text[start]) != std::string_view::npos) return text.substr(start, 1);
  return {};
}

// Turns the SQL lexer's tokens into the parser's: comments and blanks
// dropped, strings and names with their bodies, operators joined as each
// dialect joins them, and every form the dialect does not accept refused.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, SqlDialect dialect)
      : text_(text), dialect_(dialect), lexer_(text, sql_lex::SqlReading{.dialect = lexer_dialect(dialect)}) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    tokens.reserve(text_.size() / 4 + 2);
    bool line_break = false;
    sql_lex::SqlToken lexed;
    while (take(lexed)) {
      if (lexed.kind == LexKind::kWhiteSpace) {
        for (std::size_t at = lexed.begin; at < lexed.end && !line_break; ++at) line_break = text_[at] == '\n';
        continue;
      }
      if (lexed.kind == LexKind::kLineComment || lexed.kind == LexKind::kBlockComment) {
        // PostgreSQL refuses an open block comment at the end; MySQL and
        // SQLite let the text's end close it.
        if (lexed.unterminated && postgres()) fail_at(lexed.begin, "Unterminated block comment");
        continue;
      }
      Token token = next_token(lexed);
      token.after_line_break = line_break;
      line_break = false;
      tokens.push_back(std::move(token));
    }
    Token end;
    end.kind = TokenKind::kEnd;
    end.source = "EOF";
    locate(text_.size(), end);
    tokens.push_back(std::move(end));
    return tokens;
  }

 private:
  bool mysql() const { return dialect_ == SqlDialect::kMysql; }
  bool postgres() const { return dialect_ == SqlDialect::kPostgres; }
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  // Sets the line and column of `offset`; offsets only grow, so the walk
  // over the text is done once in all.
  void locate(std::size_t offset, Token& token) {
    for (; located_ < offset; ++located_) {
      const char c = text_[located_];
      if (c == '\n') {
        ++line_;
        column_ = 1;
      } else if (!core::is_utf8_continuation(c)) {
        ++column_;
      }
    }
    token.line = line_;
    token.column = column_;
  }

  [[noreturn]] void fail_at(std::size_t offset, std::string_view what) {
    Token where;
    locate(offset, where);
    throw SqlParseError(fmt::format("{} at Line: {}, Column: {}", what, where.line, where.column));
  }

  // The lexer's next token; false after the last.
  bool take(sql_lex::SqlToken& token) {
    if (ahead_first_ == ahead_.size()) {
      if (!lexer_.next(token)) return false;
    } else {
      token = ahead_[ahead_first_++];
      if (ahead_first_ == ahead_.size()) {
        ahead_.clear();
        ahead_first_ = 0;
      }
    }
    taken_end_ = token.end;
    return true;
  }

  // The lexer's `index`th token after the one taken last, read ahead.
  bool peek(std::size_t index, sql_lex::SqlToken& token) {
    while (ahead_.size() <= ahead_first_ + index) {
      if (!lexer_.next(token)) return false;
      ahead_.push_back(token);
    }
    token = ahead_[ahead_first_ + index];
    return true;
  }

  // A token of `kind` from `start` to `end`, which may take in the lexer's
  // tokens after the one taken last.
  Token make(TokenKind kind, std::size_t start, std::size_t end, std::string text) {
    sql_lex::SqlToken lexed;
    while (taken_end_ < end && peek(0, lexed) && lexed.end <= end) take(lexed);
    Token token;
    token.kind = kind;
    token.text = std::move(text);
    token.source = text_.substr(start, end - start);
    locate(start, token);
    return token;
  }

  Token next_token(const sql_lex::SqlToken& lexed) {
    const std::size_t start = lexed.begin;
    const std::size_t end = lexed.end;
    switch (lexed.kind) {
      case LexKind::kString:
        if (lexed.unterminated) {
          fail_at(start, lexed.form == sql_lex::StringForm::kDollar ? "Unterminated dollar-quoted string"
                                                                    : "Unterminated string literal");
        }
        // The body with doubled quotes made single (MySQL and SQLite accept
        // a string as an alias, which then names the column); a dollar body
        // is not kept.
        return make(TokenKind::kString, start, end,
                    lexed.form == sql_lex::StringForm::kDollar ? std::string() : undoubled_body(lexed));
      case LexKind::kQuotedName: {
        const std::size_t quote_at = start + lexed.prefix;
        if (lexed.unterminated) fail_at(quote_at, "Unterminated quoted identifier");
        std::string name = undoubled_body(lexed);
        if (name.empty() && postgres()) fail_at(quote_at, "Zero-length delimited identifier");
        return make(TokenKind::kQuotedIdentifier, start, end, std::move(name));
      }
      case LexKind::kNumber:
        // MySQL names may begin with digits (1abc); the lexer reads those as
        // names, and the other two refuse a number run on into letters.
        if (is_word_char(at(end))) fail_at(start, "Trailing junk after numeric literal");
        return make(TokenKind::kNumber, start, end, std::string(text_.substr(start, end - start)));
      case LexKind::kWord:
        return make(TokenKind::kWord, start, end, std::string(text_.substr(start, end - start)));
      case LexKind::kParameter:
        return parameter(lexed);
      default:
        return symbol(start);
    }
  }

  Token parameter(const sql_lex::SqlToken& lexed) {
    const std::size_t start = lexed.begin;
    if (lexed.unterminated) {
      // MySQL's @'name and SQLite's $a(x.
      fail_at(start, mysql() ? "Unterminated quoted identifier" : "Unterminated parameter");
    }
    if (postgres() && is_word_char(at(lexed.end))) fail_at(start, "Trailing junk after parameter");
    return make(TokenKind::kParameter, start, lexed.end, std::string(text_.substr(start, lexed.end - start)));
  }

  // The body of a string or quoted name with each doubled closing quote
  // made one; escapes stay as written, and [...] has none.
  std::string undoubled_body(const sql_lex::SqlToken& lexed) const {
    const std::uint64_t begin = sql_lex::body_begin(lexed);
    const std::string_view inside = text_.substr(begin, sql_lex::body_end(lexed) - begin);
    const char quote = text_[lexed.begin + lexed.prefix];
    std::string body;
    body.reserve(inside.size());
    for (std::size_t i = 0; i < inside.size(); ++i) {
      body.push_back(inside[i]);
      if (quote != '[' && inside[i] == quote && i + 1 < inside.size() && inside[i + 1] == quote) ++i;
    }
    return body;
  }

  Token symbol(std::size_t start) {
    const char c = text_[start];
    if (c == '(' || c == ')' || c == ',' || c == ';' || c == '.' || c == '[' || c == ']') {
      if ((c == '[' || c == ']') && !postgres()) fail_at(start, unexpected_character(start));
      return make(TokenKind::kSymbol, start, start + 1, std::string(1, c));
    }
    if (postgres()) return postgres_symbol(start);
    const std::string_view op = mysql() ? operator_at(text_, start, kMysqlOperators, kMysqlSingles)
                                        : operator_at(text_, start, kSqliteOperators, kSqliteSingles);
    if (op.empty()) fail_at(start, unexpected_character(start));
    return make(TokenKind::kSymbol, start, start + op.size(), std::string(op));
  }

  // Control characters are shown by their code, so the message stays one
  // printable line.
  std::string unexpected_character(std::size_t start) const {
    const auto byte = static_cast<unsigned char>(text_[start]);
    if (byte < 0x20 || byte == 0x7F) return fmt::format("Unexpected character U+{:04X}", byte);
    return fmt::format("Unexpected character '{}'", text_[start]);
  }

  // PostgreSQL: "::", ":=", ":" and operator names made of the operator
  // characters. A name stops where a comment begins (the lexer has cut it
  // there), and drops trailing "+" and "-" unless it holds one of
  // ~ ! @ # % ^ & | ` ? (so "=-1" is "=" "-").
  Token postgres_symbol(std::size_t start) {
    const char c = text_[start];
    if (c == ':') {
      const std::size_t end = start + ((at(start + 1) == ':' || at(start + 1) == '=') ? 2 : 1);
      return make(TokenKind::kSymbol, start, end, std::string(text_.substr(start, end - start)));
    }
    if (!is_pg_operator_char(c)) fail_at(start, unexpected_character(start));
    std::size_t end = start + 1;
    sql_lex::SqlToken lexed;
    for (std::size_t i = 0; peek(i, lexed) && lexed.kind == LexKind::kSymbol && lexed.begin == end &&
                            is_pg_operator_char(text_[end]);
         ++i) {
      ++end;
    }
    std::string_view op = text_.substr(start, end - start);
    if (op.size() > 1 && op.find_first_of("~!@#%^&|`?") == std::string_view::npos) {
      while (op.size() > 1 && (op.back() == '+' || op.back() == '-')) op.remove_suffix(1);
    }
    return make(TokenKind::kSymbol, start, start + op.size(), std::string(op));
  }

  std::string_view text_;
  SqlDialect dialect_;
  sql_lex::SqlLexer lexer_;
  std::vector<sql_lex::SqlToken> ahead_{};  // the lexer's tokens read ahead, from ahead_first_ on
  std::size_t ahead_first_ = 0;
  std::uint64_t taken_end_ = 0;  // of the lexer's token taken last
  std::size_t located_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
};

}  // namespace

std::vector<Token> tokenize_sql(std::string_view text, SqlDialect dialect) { return Tokenizer(text, dialect).run(); }

}  // namespace quorvel::sql_parse

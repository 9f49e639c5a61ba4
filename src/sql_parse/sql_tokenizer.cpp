#include "sql_parse/sql_tokenizer.hpp"

#include <array>
#include <optional>
#include <fmt/format.h>

#include "core/unicode_text.hpp"
#include "sql_parse/sql_parse_error.hpp"

namespace quorvel::sql_parse {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_high_byte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_sql_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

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
constexpr std::array<std::string_view, 10> kSqliteOperators{"->>", "->", "||", "<=", ">=", "==", "!=", "<>", "<<", ">>"};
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

class Tokenizer {
 public:
  Tokenizer(std::string_view text, SqlDialect dialect) : text_(text), dialect_(dialect) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    tokens.reserve(text_.size() / 4 + 2);
    bool line_break = false;
    while (true) {
      line_break = skip_blanks_and_comments() || line_break;
      if (pos_ >= text_.size()) break;
      Token token = next_token();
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
  bool sqlite() const { return dialect_ == SqlDialect::kSqlite; }
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  bool is_word_start(char c) const {
    return is_ascii_letter(c) || c == '_' || is_high_byte(c) || (mysql() && c == '$');
  }
  bool is_word_char(char c) const { return is_ascii_letter(c) || c == '_' || is_high_byte(c) || is_ascii_digit(c) || c == '$'; }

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

  // Returns whether a line break was passed.
  bool skip_blanks_and_comments() {
    bool line_break = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_sql_blank(c)) {
        line_break = line_break || c == '\n';
        ++pos_;
      } else if (starts_line_comment()) {
        const std::size_t feed = text_.find('\n', pos_);
        pos_ = feed == std::string_view::npos ? text_.size() : feed;
      } else if (c == '/' && at(pos_ + 1) == '*') {
        skip_block_comment();
      } else {
        break;
      }
    }
    return line_break;
  }

  bool starts_line_comment() const {
    const char c = text_[pos_];
    if (c == '#') return mysql();
    if (c != '-' || at(pos_ + 1) != '-') return false;
    // MySQL wants a blank or control character after "--" ("1--1" is 1 - -1).
    if (!mysql()) return true;
    const char next = at(pos_ + 2);
    return next == '\0' || static_cast<unsigned char>(next) <= ' ';
  }

  // PostgreSQL nests block comments and refuses an open one at the end;
  // MySQL and SQLite end a comment at the first "*/" and let the text's end
  // close it.
  void skip_block_comment() {
    const std::size_t start = pos_;
    std::size_t depth = 1;
    pos_ += 2;
    while (pos_ < text_.size()) {
      if (text_[pos_] == '*' && at(pos_ + 1) == '/') {
        pos_ += 2;
        if (--depth == 0) return;
      } else if (postgres() && text_[pos_] == '/' && at(pos_ + 1) == '*') {
        pos_ += 2;
        ++depth;
      } else {
        ++pos_;
      }
    }
    if (postgres()) fail_at(start, "Unterminated block comment");
  }

  Token make(TokenKind kind, std::size_t start, std::string text) {
    Token token;
    token.kind = kind;
    token.text = std::move(text);
    token.source = text_.substr(start, pos_ - start);
    locate(start, token);
    return token;
  }

  Token next_token() {
    const std::size_t start = pos_;
    const char c = text_[pos_];
    if (c == '\'') return quoted_string(start, start, backslash_escapes());
    if (c == '"') {
      if (mysql()) return quoted_string(start, start, true);
      return quoted_name(start, '"', '"');
    }
    // In PostgreSQL "`" is one of the operator characters.
    if (c == '`' && !postgres()) return quoted_name(start, '`', '`');
    if (c == '[' && sqlite()) return quoted_name(start, '[', ']');
    if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(at(pos_ + 1)))) return number_or_word(start);
    if (c == '$') return dollar(start);
    if (is_word_start(c)) return word(start);
    return symbol_or_parameter(start);
  }

  bool backslash_escapes() const { return mysql(); }

  // The position after the quote that closes the one at `quote_at`, or
  // none. A doubled quote stays inside; with `backslash` a backslash escapes
  // the next character.
  std::optional<std::size_t> quoted_end(std::size_t quote_at, bool backslash) const {
    const char quote = text_[quote_at];
    std::size_t i = quote_at + 1;
    while (i < text_.size()) {
      const char c = text_[i];
      if (backslash && c == '\\') {
        i += 2;
      } else if (c == quote && at(i + 1) == quote) {
        i += 2;
      } else if (c == quote) {
        return i + 1;
      } else {
        ++i;
      }
    }
    return std::nullopt;
  }

  // A string whose opening quote is at `quote_at`, after a prefix that
  // starts at `start`.
  Token quoted_string(std::size_t start, std::size_t quote_at, bool backslash) {
    const auto end = quoted_end(quote_at, backslash);
    if (!end) fail_at(start, "Unterminated string literal");
    pos_ = *end;
    // The body with doubled quotes made single (MySQL and SQLite accept a
    // string as an alias, which then names the column).
    std::string body;
    const std::string_view inside = text_.substr(quote_at + 1, *end - quote_at - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
      body.push_back(inside[i]);
      if (inside[i] == text_[quote_at] && i + 1 < inside.size() && inside[i + 1] == inside[i]) ++i;
    }
    return make(TokenKind::kString, start, std::move(body));
  }

  Token quoted_name(std::size_t start, char open, char close) {
    std::string name;
    std::size_t i = start + 1;
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == close) {
        // "" and `` stand for one quote; […] has no escape.
        if (open == close && at(i + 1) == close) {
          name.push_back(close);
          i += 2;
          continue;
        }
        pos_ = i + 1;
        if (name.empty() && postgres()) fail_at(start, "Zero-length delimited identifier");
        return make(TokenKind::kQuotedIdentifier, start, std::move(name));
      }
      name.push_back(c);
      ++i;
    }
    fail_at(start, "Unterminated quoted identifier");
  }

  std::size_t digits_end(std::size_t i) const {
    while (is_ascii_digit(at(i))) ++i;
    return i;
  }

  // The end of a decimal number starting at `i` (digits, fraction,
  // exponent), or `i` when none starts there.
  std::size_t decimal_end(std::size_t i) const {
    std::size_t end = digits_end(i);
    if (at(end) == '.' && at(end + 1) != '.') end = digits_end(end + 1);
    if ((at(end) == 'e' || at(end) == 'E')) {
      std::size_t exponent = end + 1;
      if (at(exponent) == '+' || at(exponent) == '-') ++exponent;
      if (is_ascii_digit(at(exponent))) end = digits_end(exponent);
    }
    return end;
  }

  Token number_or_word(std::size_t start) {
    std::size_t end = decimal_end(start);
    if (!postgres() && text_[start] == '0' && (at(start + 1) == 'x' || at(start + 1) == 'X') &&
        is_hex_digit(at(start + 2))) {
      end = start + 2;
      while (is_hex_digit(at(end))) ++end;
    }
    if (is_word_char(at(end))) {
      // MySQL names may begin with digits (1abc); the other two refuse a
      // number run on into letters.
      if (mysql() && is_ascii_digit(text_[start])) {
        std::size_t word_end = end;
        while (is_word_char(at(word_end))) ++word_end;
        pos_ = word_end;
        return make(TokenKind::kWord, start, std::string(text_.substr(start, word_end - start)));
      }
      fail_at(start, "Trailing junk after numeric literal");
    }
    pos_ = end;
    return make(TokenKind::kNumber, start, std::string(text_.substr(start, end - start)));
  }

  Token word(std::size_t start) {
    std::size_t end = start;
    while (end < text_.size() && is_word_char(text_[end])) ++end;
    const std::string_view written = text_.substr(start, end - start);
    // String prefixes: E'…' (PostgreSQL, backslash escapes), N'…', X'…',
    // B'…', U&'…' and MySQL's character set introducers (_utf8mb4'…').
    if (at(end) == '\'' && string_prefix(written)) {
      const bool backslash = backslash_escapes() || (postgres() && (written == "E" || written == "e"));
      return quoted_string(start, end, backslash);
    }
    if (postgres() && (written == "U" || written == "u") && at(end) == '&' &&
        (at(end + 1) == '\'' || at(end + 1) == '"')) {
      if (at(end + 1) == '\'') return quoted_string(start, end + 1, false);
      Token where;
      locate(start, where);
      Token name = quoted_name(end + 1, '"', '"');
      name.source = text_.substr(start, pos_ - start);
      name.line = where.line;
      name.column = where.column;
      return name;
    }
    pos_ = end;
    return make(TokenKind::kWord, start, std::string(written));
  }

  bool string_prefix(std::string_view written) const {
    if (written.size() == 1) {
      const char p = core::is_utf8_continuation(written[0]) ? '\0' : written[0];
      switch (p) {
        case 'N': case 'n': case 'X': case 'x': case 'B': case 'b':
          return !sqlite() || p == 'X' || p == 'x';
        case 'E': case 'e':
          return postgres();
        default:
          return false;
      }
    }
    return mysql() && written.size() > 1 && written[0] == '_';
  }

  Token dollar(std::size_t start) {
    if (mysql()) return word(start);
    std::size_t i = start + 1;
    if (postgres()) {
      if (is_ascii_digit(at(i))) {
        pos_ = digits_end(i);
        if (is_word_char(at(pos_))) fail_at(start, "Trailing junk after parameter");
        return make(TokenKind::kParameter, start, std::string(text_.substr(start, pos_ - start)));
      }
      // $tag$…$tag$: the tag is a name without "$".
      if (is_ascii_letter(at(i)) || at(i) == '_' || is_high_byte(at(i))) {
        while (i < text_.size() && text_[i] != '$' && is_word_char(text_[i])) ++i;
      }
      if (at(i) != '$') fail_at(start, "Unexpected character '$'");
      const std::string_view tag = text_.substr(start, i + 1 - start);
      const std::size_t close = text_.find(tag, i + 1);
      if (close == std::string_view::npos) fail_at(start, "Unterminated dollar-quoted string");
      pos_ = close + tag.size();
      return make(TokenKind::kString, start, {});
    }
    return sqlite_parameter(start);
  }

  // SQLite's $name, :name, @name and #name (and the Tcl forms $a::b, $a(x)).
  Token sqlite_parameter(std::size_t start) {
    std::size_t i = start + 1;
    while (i < text_.size()) {
      if (is_word_char(text_[i])) {
        ++i;
      } else if (text_[start] == '$' && text_[i] == ':' && at(i + 1) == ':') {
        i += 2;
      } else if (text_[start] == '$' && text_[i] == '(' ) {
        const std::size_t close = text_.find(')', i);
        if (close == std::string_view::npos) fail_at(start, "Unterminated parameter");
        i = close + 1;
        break;
      } else {
        break;
      }
    }
    if (i == start + 1) fail_at(start, fmt::format("Unexpected character '{}'", text_[start]));
    pos_ = i;
    return make(TokenKind::kParameter, start, std::string(text_.substr(start, i - start)));
  }

  Token symbol_or_parameter(std::size_t start) {
    const char c = text_[start];
    if (c == '?' && !postgres()) {
      pos_ = sqlite() ? digits_end(start + 1) : start + 1;
      return make(TokenKind::kParameter, start, std::string(text_.substr(start, pos_ - start)));
    }
    if (sqlite() && (c == ':' || c == '@' || c == '#')) return sqlite_parameter(start);
    if (mysql() && c == '@') return mysql_variable(start);
    if (c == '(' || c == ')' || c == ',' || c == ';' || c == '.' || c == '[' || c == ']') {
      if ((c == '[' || c == ']') && !postgres()) fail_at(start, unexpected_character(start));
      pos_ = start + 1;
      return make(TokenKind::kSymbol, start, std::string(1, c));
    }
    if (postgres()) return postgres_symbol(start);
    const std::string_view op = mysql() ? operator_at(text_, start, kMysqlOperators, kMysqlSingles)
                                        : operator_at(text_, start, kSqliteOperators, kSqliteSingles);
    if (op.empty()) fail_at(start, unexpected_character(start));
    pos_ = start + op.size();
    return make(TokenKind::kSymbol, start, std::string(op));
  }

  // Control characters are shown by their code, so the message stays one
  // printable line.
  std::string unexpected_character(std::size_t start) const {
    const auto byte = static_cast<unsigned char>(text_[start]);
    if (byte < 0x20 || byte == 0x7F) return fmt::format("Unexpected character U+{:04X}", byte);
    return fmt::format("Unexpected character '{}'", text_[start]);
  }

  // @name, @'name', @`name`, @@name, @@session.name.
  Token mysql_variable(std::size_t start) {
    std::size_t i = start + 1;
    if (at(i) == '@') ++i;
    if (at(i) == '\'' || at(i) == '"' || at(i) == '`') {
      const auto end = quoted_end(i, at(i) != '`');
      if (!end) fail_at(start, "Unterminated quoted identifier");
      pos_ = *end;
      return make(TokenKind::kParameter, start, std::string(text_.substr(start, pos_ - start)));
    }
    while (i < text_.size() && (is_word_char(text_[i]) || text_[i] == '.')) ++i;
    if (i == start + 1) fail_at(start, "Unexpected character '@'");
    pos_ = i;
    return make(TokenKind::kParameter, start, std::string(text_.substr(start, i - start)));
  }

  // PostgreSQL: "::", ":=", ":" and operator names made of the operator
  // characters. A name stops before "--" and "/*", and drops trailing "+"
  // and "-" unless it holds one of ~ ! @ # % ^ & | ` ? (so "=-1" is "=" "-").
  Token postgres_symbol(std::size_t start) {
    const char c = text_[start];
    if (c == ':') {
      pos_ = start + ((at(start + 1) == ':' || at(start + 1) == '=') ? 2 : 1);
      return make(TokenKind::kSymbol, start, std::string(text_.substr(start, pos_ - start)));
    }
    if (!is_pg_operator_char(c)) fail_at(start, unexpected_character(start));
    std::size_t end = start;
    while (end < text_.size() && is_pg_operator_char(text_[end])) {
      if (end > start && ((text_[end] == '-' && at(end + 1) == '-') || (text_[end] == '/' && at(end + 1) == '*'))) break;
      ++end;
    }
    std::string_view op = text_.substr(start, end - start);
    if (op.size() > 1 && op.find_first_of("~!@#%^&|`?") == std::string_view::npos) {
      while (op.size() > 1 && (op.back() == '+' || op.back() == '-')) op.remove_suffix(1);
    }
    pos_ = start + op.size();
    return make(TokenKind::kSymbol, start, std::string(op));
  }

  std::string_view text_;
  SqlDialect dialect_;
  std::size_t pos_ = 0;
  std::size_t located_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
};

}  // namespace

std::vector<Token> tokenize_sql(std::string_view text, SqlDialect dialect) { return Tokenizer(text, dialect).run(); }

}  // namespace quorvel::sql_parse

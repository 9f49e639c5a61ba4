/*
 * Answers questions about the head of one statement by drawing tokens from a lexer one at a time
 * and stopping once the answer is settled. The functions that read text build their own
 * SignificantTokens, which drops white space and comments, so they share no state and start at the
 * statement's first byte. Words are compared in ASCII upper case. statement_action reads no text:
 * it maps the word that statement_first_word returns, the empty one included, to an action.
 */
#include "sql_lex/statement_head.hpp"

#include <algorithm>
#include <array>

#include "sql_lex/sql_lexer.hpp"

namespace quorvel::sql_lex {
namespace {

// Changes only the bytes a to z, whatever the locale, so the bytes of a UTF-8 name outside ASCII
// pass through as they are.
std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool is_white_or_comment(const SqlToken& token) {
  return token.kind == TokenKind::kWhiteSpace || token.kind == TokenKind::kLineComment ||
         token.kind == TokenKind::kBlockComment;
}

// The tokens of a text that are neither white space nor comments, one at a
// time.
class SignificantTokens {
 public:
  SignificantTokens(std::string_view text, SqlReading reading) : text_(text), lexer_(text, reading) {}

  // The lexer was given the whole text as already ended, so its false means that the last token is
  // past, not that it waits for more bytes.
  std::optional<SqlToken> next() {
    SqlToken token;
    while (lexer_.next(token)) {
      if (!is_white_or_comment(token)) return token;
    }
    return std::nullopt;
  }

  std::string_view text_of(const SqlToken& token) const { return text_.substr(token.begin, token.end - token.begin); }

  // `upper` must already be in upper case. An empty token gives false, so callers can pass the
  // result of next() unchecked; a quoted "INSERT" is another token kind and does not match.
  bool is_word(const std::optional<SqlToken>& token, std::string_view upper) const {
    return token && token->kind == TokenKind::kWord && upper_ascii(text_of(*token)) == upper;
  }

  bool is_symbol(const std::optional<SqlToken>& token, char symbol) const {
    return token && token->kind == TokenKind::kSymbol && text_[token->begin] == symbol;
  }

  // A name part at `token`: a word, a quoted name, or a string standing
  // for a name (SQLite and MySQL take 'x' there).
  std::optional<NamePart> name_part(const std::optional<SqlToken>& token) const {
    if (!token || token->unterminated) return std::nullopt;
    if (token->kind == TokenKind::kWord) return NamePart{.text = std::string(text_of(*token))};
    // A string stands for a name only when it has no prefix and is in plain quotes: N'x', $$x$$
    // and q'[x]' are refused here.
    if (token->kind != TokenKind::kQuotedName &&
        !(token->kind == TokenKind::kString && token->prefix == 0 &&
          (token->form == StringForm::kQuoted || token->form == StringForm::kEscaped))) {
      return std::nullopt;
    }
    const std::string closing = closing_of(text_, *token);
    const char close = closing.empty() ? '\0' : closing.back();
    NamePart part{.quoted = true};
    const std::uint64_t end = body_end(*token);
    for (std::uint64_t at = body_begin(*token); at < end; ++at) {
      const char c = text_[at];
      // The byte after the backslash is taken in the same step, so an escaped quote is not also
      // tested as the first half of a doubled one.
      if (token->form == StringForm::kEscaped && c == '\\' && at + 1 < end) {
        part.text.push_back(text_[++at]);
        continue;
      }
      part.text.push_back(c);
      // One quote of a doubled pair has been stored and the other is stepped over: the body a""b
      // gives a"b, and for a bracketed name a]]b gives a]b.
      if (c == close && at + 1 < end && text_[at + 1] == close) ++at;
    }
    return part;
  }

 private:
  std::string_view text_;
  SqlLexer lexer_;
};

}  // namespace

// Tokens that are not words do not use up `count`: "insert into t(a)" with a count of 3 gives
// INSERT, INTO, T. A count of 0 reads nothing.
std::vector<std::string> statement_words(std::string_view statement, SqlReading reading, std::size_t count) {
  std::vector<std::string> words;
  SignificantTokens tokens(statement, reading);
  while (words.size() < count) {
    const std::optional<SqlToken> token = tokens.next();
    if (!token) break;
    if (token->kind == TokenKind::kWord) words.push_back(upper_ascii(tokens.text_of(*token)));
  }
  return words;
}

std::string statement_first_word(std::string_view statement, SqlReading reading) {
  SignificantTokens tokens(statement, reading);
  std::optional<SqlToken> token = tokens.next();
  while (tokens.is_symbol(token, '(')) token = tokens.next();
  // Only "(" is passed over, so "((select 1))" gives SELECT, while a leading ";", literal or
  // quoted name gives the empty word.
  if (!token || token->kind != TokenKind::kWord) return {};
  return upper_ascii(tokens.text_of(*token));
}

bool statement_is_blank(std::string_view statement, SqlReading reading) {
  // One significant token settles it; a lone ";" is a symbol, so such a text is not blank.
  return !SignificantTokens(statement, reading).next();
}

StatementAction statement_action(std::string_view first_word) {
  struct Row {
    std::string_view word;
    StatementAction action;
  };
  static constexpr std::array<Row, 16> kRows{{
      {"SELECT", StatementAction::kQuery},      {"WITH", StatementAction::kQuery},
      {"VALUES", StatementAction::kQuery},      {"TABLE", StatementAction::kQuery},
      {"SHOW", StatementAction::kDescribe},     {"DESC", StatementAction::kDescribe},
      {"DESCRIBE", StatementAction::kDescribe}, {"EXPLAIN", StatementAction::kDescribe},
      {"INSERT", StatementAction::kRowChange},  {"UPDATE", StatementAction::kRowChange},
      {"DELETE", StatementAction::kRowChange},  {"REPLACE", StatementAction::kRowChange},
      {"MERGE", StatementAction::kRowChange},   {"CALL", StatementAction::kCall},
      {"EXEC", StatementAction::kCall},         {"EXECUTE", StatementAction::kCall},
  }};
  if (first_word.empty()) return StatementAction::kNothing;
  const std::string upper = upper_ascii(first_word);
  const auto row = std::find_if(kRows.begin(), kRows.end(), [&](const Row& r) { return r.word == upper; });
  return row == kRows.end() ? StatementAction::kOther : row->action;
}

std::optional<std::vector<NamePart>> insert_target_parts(std::string_view statement, SqlReading reading) {
  SignificantTokens tokens(statement, reading);
  if (!tokens.is_word(tokens.next(), "INSERT")) return std::nullopt;
  std::optional<SqlToken> token = tokens.next();
  if (tokens.is_word(token, "OR")) {
    if (!tokens.next()) return std::nullopt;  // OR REPLACE, OR IGNORE, ...
    token = tokens.next();
  }
  if (!tokens.is_word(token, "INTO")) return std::nullopt;
  std::vector<NamePart> parts;
  for (;;) {
    // A name must follow INTO and each "." after it: "a.b (x)" gives a and b and stops at "(",
    // while "a." followed by no name gives none for the whole statement.
    std::optional<NamePart> part = tokens.name_part(tokens.next());
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
    token = tokens.next();
    if (!tokens.is_symbol(token, '.')) return parts;
  }
}

}  // namespace quorvel::sql_lex

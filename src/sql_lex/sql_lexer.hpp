#pragma once
// The one SQL lexer: cuts text into tokens (words, quoted names, strings,
// numbers, parameters, symbols, comments, white space) by the rules of one
// reading (dialect_rules.hpp). It can be fed in pieces of any size, so a
// file is lexed as it is read without being kept, or run over a whole text;
// the tokens are the same however the text was cut. It never fails: a
// string, name, comment or parameter that the text's end cuts off is a
// token marked unterminated. Not a parser: symbols are single bytes, and no
// word is told from a keyword.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_lex/dialect_rules.hpp"

namespace quorvel::sql_lex {

enum class TokenKind : std::uint8_t {
  kWord,          // a name or keyword as written
  kQuotedName,    // "x", `x`, [x], U&"x"
  kString,        // '..' (with a prefix: N'..', E'..', _utf8'..'), MySQL's "..", $$..$$, q'[..]'
  kNumber,        // 12, 1.5e3, .5, 0x1F
  kParameter,     // $1, ?, ?3, :name, @name, @@name, @'name', $name, #name, $a::b, $a(x)
  kSymbol,        // any other byte: ; ( ) , . + ...
  kLineComment,   // "--", "#": up to the line feed, which is not part of it
  kBlockComment,  // "/* */", nested where the dialect nests them
  kWhiteSpace,    // a run of space, tab, line feed, vertical tab, form feed, carriage return
};

// How a string's body is read.
enum class StringForm : std::uint8_t {
  kQuoted,       // a doubled quote stands for one
  kEscaped,      // the same, and a backslash escapes the next byte
  kDollar,       // $tag$..$tag$: nothing escaped
  kAlternative,  // q'<d>..<d>': nothing escaped
};

struct SqlToken {
  TokenKind kind = TokenKind::kSymbol;
  StringForm form = StringForm::kQuoted;  // strings only
  // Not closed: a string, quoted name, block comment or MySQL @'x variable
  // that the text's end cut off (it then runs to the end), or SQLite's $a(x)
  // parameter cut off by the end or by white space.
  bool unterminated = false;
  // Strings and quoted names: the bytes before the opening quote (the
  // prefix: 1 for N'..', 2 for U&".." and nq'..', 8 for _utf8mb4'..'), and
  // the bytes that open the body after it (1 for a quote, the tag's length
  // for $tag$, 2 for q'[).
  std::uint32_t prefix = 0;
  std::uint32_t opening = 0;
  // Byte offsets in the whole text, from 0; `end` is one past the last byte.
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool operator==(const SqlToken&) const = default;
};

// Where the body of a string or quoted name lies (after the opening, before
// the closing quote, tag or delimiter; to the end when unterminated).
std::uint64_t body_begin(const SqlToken& token);
std::uint64_t body_end(const SqlToken& token);

// What closes the body of the string or quoted name `token` of `text`: its
// quote ("]" for "["), its dollar tag, or the closing delimiter and quote of
// a q'..' literal ("]'" for q'[).
std::string closing_of(std::string_view text, const SqlToken& token);

// The lexer. Feed the text's bytes in order with `feed`, say `end_text` once
// after the last, and take tokens with `next` whenever convenient. Not
// thread-safe; cheap to create.
class SqlLexer {
 public:
  explicit SqlLexer(SqlReading reading);
  // Over a whole text, already ended: the tokens from `from` on, which must
  // be where a token begins (0, or the end of one).
  SqlLexer(std::string_view text, SqlReading reading, std::size_t from = 0);

  // The next bytes of the text. `chunk` must stay valid until `next` has
  // returned false; feeding again before that drops what is left of it.
  void feed(std::string_view chunk);
  // No bytes follow: the token still open ends with the text.
  void end_text();

  // The next token the bytes fed so far decide; false when more bytes (or
  // the text's end) are needed to decide one, or after the last token.
  bool next(SqlToken& token) {
    if (ready_count_ == 0 && mode_ == Mode::kBetween && at_ < chunk_.size() && read_plain_token(token)) return true;
    return next_by_bytes(token);
  }

  // Once `next` has returned false: where the token being read began, when
  // the lexer stands inside one that is not white space (a token whose end
  // the fed bytes do not decide yet); none between tokens.
  std::optional<std::uint64_t> unfinished_begin() const;

 private:
  // Each mode is a place inside a token. Where a byte that does not belong to
  // the token can still change what came before it ("-" then "-", "1e" then
  // "+", "$a" then "$"), the mode remembers only what it needs, so a piece may
  // end anywhere: the next piece's first byte settles it.
  enum class Mode : std::uint8_t {
    kBetween,
    kWhiteSpace,
    kWord,
    kUnicodeAmpersand,      // U& read: the quote after it decides
    kQuoted,                // a quoted string, name, or MySQL @'..' variable
    kAlternativeDelimiter,  // q' read: the delimiter decides
    kAlternativeBody,
    kDash,                  // "-" read
    kDashDash,              // MySQL: "--" read, the next byte decides
    kLineComment,
    kSlash,                 // "/" read
    kBlockComment,
    kHash,                  // "#" read where the next byte decides
    kDollarTag,             // "$" and the first bytes of a tag read
    kDollarBody,
    kDollarNumber,          // PostgreSQL's $1
    kSigilName,             // SQLite's $name :name @name #name, Oracle's :name
    kSigilColon,            // SQLite: "$a:" read, a second ":" goes on
    kSigilParen,            // SQLite: "$a(" read, up to ")"
    kQuestionNumber,        // SQLite's ?12
    kAt,                    // MySQL: "@" or "@@" read
    kAtName,
    kDot,                   // "." read: a digit makes a number
    kNumber,
    kNumberZero,            // "0" alone, where "x" may follow
    kNumberHexX,            // "0x" read: a hexadecimal digit decides
    kNumberHex,
    kNumberDot,             // digits and "." read
    kNumberFraction,
    kNumberExponent,        // "e" read
    kNumberExponentSign,    // "e+" or "e-" read
    kNumberExponentDigits,
  };

  // What a byte is in one dialect, for reading common tokens at once.
  enum ByteClass : std::uint8_t {
    kWhiteByte = 1,
    kNameStartByte = 2,
    kNameByte = 4,         // starts or goes on with a name
    kPlainSymbolByte = 8,  // a symbol that starts nothing else
  };
  // The classes of every byte in `dialect`: a table made once.
  static const std::uint8_t* byte_classes(Dialect dialect);

  bool read_plain_token(SqlToken& token);
  bool read_plain_quoted(SqlToken& token);
  bool next_by_bytes(SqlToken& token);
  void step();
  bool take(int c);
  bool take_between(int c);
  bool start_sign(SignRole role, char byte);
  bool take_word(int c);
  bool take_number(int c);
  bool take_quoted(int c);
  bool take_dollar(int c);
  bool take_parameter(int c);
  bool end_number_before_exponent(bool signed_exponent);
  void start_quoted(TokenKind kind, std::uint64_t begin, std::uint32_t prefix, char quote);
  void start_word(std::uint64_t begin, char first, bool may_prefix);
  void start_sigil();
  void close_token(std::uint64_t end);
  void emit(TokenKind kind, std::uint64_t begin, std::uint64_t end);
  void emit_symbol(std::uint64_t at);
  bool is_name_start(int c) const;
  bool is_name_byte(int c) const;
  bool glued_to_name(int c) const;
  char byte_before() const;
  std::uint64_t position() const { return chunk_begin_ + at_; }

  const DialectRules* rules_;
  const std::uint8_t* classes_;  // of each byte, in this dialect
  bool escapes_;  // backslash escapes inside rules_->backslash_quotes
  std::string_view chunk_{};
  std::size_t at_ = 0;
  std::uint64_t chunk_begin_ = 0;
  char last_of_previous_chunk_ = '\0';
  bool ended_ = false;
  bool end_taken_ = false;

  Mode mode_ = Mode::kBetween;
  SqlToken open_{};  // the token being read
  // Of the token being read, as its mode needs:
  char close_ = '\0';            // the byte that closes a quoted run or a q'..' literal
  bool run_escapes_ = false;     // backslashes escape in this quoted run
  bool run_doubles_ = true;      // a doubled closing byte stays inside
  bool after_backslash_ = false;
  bool after_close_ = false;     // the closing byte was seen; the next byte decides
  std::uint32_t depth_ = 0;      // block comments open
  bool comment_star_ = false;    // the last byte inside the comment was a "*" that may close it
  bool comment_slash_ = false;   // ... a "/" that may open an inner one
  std::string tag_{};            // a dollar tag as far as read, then the whole tag
  std::size_t tag_matched_ = 0;  // bytes of the closing tag matched
  std::uint64_t dollar_closed_at_ = UINT64_MAX;  // where the last dollar body ended
  std::uint64_t word_length_ = 0;
  char word_first_ = '\0';
  char word_second_ = '\0';
  bool word_may_prefix_ = false;  // the word is not glued to what stands before it
  std::uint64_t exponent_at_ = 0;  // where a number's "e" stands
  char exponent_sign_ = '\0';
  bool number_digit_led_ = false;
  bool second_at_ = false;        // MySQL's @@
  bool sigil_named_ = false;      // a name byte follows the parameter's sigil

  // Tokens decided but not taken yet: one byte can end several (1e+ then x).
  std::array<SqlToken, 4> ready_{};
  std::size_t ready_first_ = 0;
  std::size_t ready_count_ = 0;
};

// The tokens of a whole text.
std::vector<SqlToken> lex_sql(std::string_view text, SqlReading reading);

// Reads at once, when the chunk holds all of it and what decides its end,
// a token that needs nothing else: a run of white space, a name no quote
// or "&" follows, digits that nothing but white space or a plain symbol
// follows, a plain symbol (or ".", "-", "/" that the next byte leaves
// one), or a quoted run with no escape and no doubled quote. Anything else
// (and false) is left to the byte-by-byte reading, which gives the same
// token.
inline bool SqlLexer::read_plain_token(SqlToken& token) {
  const char* const data = chunk_.data();
  const std::size_t size = chunk_.size();
  const std::size_t start = at_;
  const std::uint8_t first_class = classes_[static_cast<unsigned char>(data[start])];
  const auto class_at = [&](std::size_t i) { return classes_[static_cast<unsigned char>(data[i])]; };
  std::size_t end = start + 1;
  TokenKind kind;
  if ((first_class & kPlainSymbolByte) != 0) {
    kind = TokenKind::kSymbol;
  } else if ((first_class & kWhiteByte) != 0) {
    while (end < size && (class_at(end) & kWhiteByte) != 0) ++end;
    if (end == size && !ended_) return false;
    kind = TokenKind::kWhiteSpace;
  } else if ((first_class & kNameStartByte) != 0) {
    while (end < size && (class_at(end) & kNameByte) != 0) ++end;
    if (end == size ? !ended_ : (data[end] == '\'' || data[end] == '&')) return false;
    kind = TokenKind::kWord;
  } else if (data[start] >= '0' && data[start] <= '9') {
    while (end < size && data[end] >= '0' && data[end] <= '9') ++end;
    if (end == size ? !ended_ : (class_at(end) & (kWhiteByte | kPlainSymbolByte)) == 0) return false;
    kind = TokenKind::kNumber;
  } else if (end < size && ((data[start] == '.' && !(data[end] >= '0' && data[end] <= '9')) ||
                            (data[start] == '-' && data[end] != '-') || (data[start] == '/' && data[end] != '*'))) {
    // ".", "-" and "/" whose next byte starts no number or comment.
    kind = TokenKind::kSymbol;
  } else {
    return read_plain_quoted(token);
  }
  token = SqlToken{.kind = kind, .begin = chunk_begin_ + start, .end = chunk_begin_ + end};
  at_ = end;
  return true;
}

}  // namespace quorvel::sql_lex

#pragma once
// How each SQL dialect the back end speaks quotes, escapes and comments, in
// one table: every quirk of an engine's lexer that decides where a literal,
// a name or a comment ends is a field of its row here, and the lexer
// (sql_lexer.hpp) reads text by one row. Not a grammar: no keywords, no
// operators beyond what a quote or comment rule needs.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::sql_lex {

// The readings of SQL text. The engines' own, and three where no engine is
// known or none is trusted:
//   kAnyEngine   the statement splitter's reading when it does not know the
//                engine: every engine's quotes except [..], "#" comments
//                unless a name or an operator follows, dollar bodies, a
//                backslash escape in '..', and ASCII names (a keyword glued
//                to a non-ASCII character still reads as that keyword, so no
//                engine's statement start is missed)
//   kStandard    standard SQL: '..' strings and ".." names, no escapes,
//                "--" and flat "/* */" comments
//   kQuotesOnly  every engine's quotes ('..', "..", `..`, [..]) and nothing
//                else: no comments, so a quote inside one still opens a run
enum class Dialect : std::uint8_t {
  kAnyEngine,
  kStandard,
  kQuotesOnly,
  kPostgres,
  kMysql,  // MySQL and MariaDB
  kSqlite,
  kSqlServer,
  kOracle,
};

// What a sign ("#", "$" or "@") starts.
enum class SignRole : std::uint8_t {
  kSymbol,
  kLineComment,               // MySQL's "#"
  kCommentUnlessNameFollows,  // "#" unless a name character, "#", ">" or "-" follows
                              // (SQL Server's #temp tables, PostgreSQL's #> operators)
  kNameStart,                 // SQL Server's #temp, ##temp and @variable; MySQL's $name
  kNamedParameter,            // SQLite's #name, $name and @name
  kDollarQuote,               // $tag$..$tag$ bodies
  kDollarQuoteOrParameter,    // PostgreSQL: $tag$..$tag$ bodies and $1 parameters
  kVariable,                  // MySQL: @name, @@name, @'name', @`name`
};

// What "?" is.
enum class QuestionMark : std::uint8_t {
  kSymbol,
  kParameter,           // MySQL: ? alone
  kNumberedParameter,   // SQLite: ?, ?12
};

// What "[" opens.
enum class Bracket : std::uint8_t {
  kSymbol,
  kNameDoubledCloseInside,  // SQL Server: [a]]b] is the name a]b
  kNameFirstCloseEnds,      // SQLite: [a] ends at its first ]
};

struct DialectRules {
  Dialect dialect = Dialect::kAnyEngine;
  std::string_view name{};
  // Comments.
  bool dash_comments = true;           // "--" to the end of the line
  bool dash_comment_needs_blank = false;  // MySQL: only before a blank or control character
  SignRole hash = SignRole::kSymbol;
  bool block_comments = true;          // "/* */"
  bool nested_block_comments = false;  // PostgreSQL and SQL Server count inner "/*"
  // Quotes. '..' is a string in every dialect; a doubled closing quote stays
  // inside every quoted run but SQLite's [..].
  bool double_quote_strings = false;   // MySQL: ".." is a string, elsewhere a name
  bool backtick_names = false;
  Bracket bracket = Bracket::kSymbol;
  // A backslash escapes the next byte inside these quotes...
  std::string_view backslash_quotes{};
  // ...by default, and whether a server setting may change that
  // (NO_BACKSLASH_ESCAPES, standard_conforming_strings).
  bool backslash_escapes = false;
  bool backslash_setting = false;
  // Literal forms, each glued to its quote.
  std::string_view letter_prefixes{};  // upper-case letters that may stand before '..' (N'..', X'..')
  bool escape_prefix = false;          // E'..': backslash escapes
  bool unicode_prefix = false;         // U&'..' and U&".."
  bool charset_introducers = false;    // _utf8mb4'..'
  bool alternative_quotes = false;     // q'[..]', nq'{..}': the closing delimiter before a quote ends it
  // PostgreSQL: the "$" that closes a dollar body is glued to nothing, so a
  // body or parameter may follow at once ($$a$$$1); elsewhere a "$" after
  // any "$" opens nothing.
  bool dollar_after_dollar_body = false;
  // Names, numbers and parameters. A name starts with a letter, "_" or a
  // byte of a non-ASCII character and goes on with those and digits.
  bool non_ascii_names = true;         // false: a non-ASCII byte ends a name
  std::string_view name_extra{};       // further bytes inside a name
  bool digit_led_names = false;        // MySQL: 1abc is a name
  bool hex_numbers = false;            // 0x1F
  SignRole dollar = SignRole::kSymbol;
  SignRole at = SignRole::kSymbol;
  QuestionMark question = QuestionMark::kSymbol;
  bool colon_parameters = false;       // :name
  bool tcl_parameter_forms = false;    // SQLite: $a::b and $a(x) after a named parameter's name
};

// The row of `dialect`.
const DialectRules& dialect_rules(Dialect dialect);

// One reading of a text: a dialect, and where a server setting decides
// whether a backslash escapes inside strings, the setting assumed (none:
// the dialect's default). The setting is ignored where no server setting
// exists.
struct SqlReading {
  Dialect dialect = Dialect::kAnyEngine;
  std::optional<bool> backslash_escapes{};
};

}  // namespace quorvel::sql_lex

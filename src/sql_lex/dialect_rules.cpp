#include "sql_lex/dialect_rules.hpp"

#include <array>

namespace quorvel::sql_lex {
namespace {

// One row per dialect, in the order of `Dialect`. What each engine's own
// lexer does, where the rows differ:
// - "#": MySQL's comment, SQL Server's temporary tables, SQLite's
//   parameters; an operator character elsewhere.
// - "--": MySQL wants a blank or a control character after it ("1--1" is
//   1 - -1).
// - block comments nest in PostgreSQL and SQL Server only.
// - "..": a string in MySQL (without ANSI_QUOTES, which the back end never
//   sets), a name elsewhere.
// - [..]: SQL Server doubles a closing bracket inside; SQLite ends the name
//   at its first one.
// - backslashes escape in MySQL's strings unless NO_BACKSLASH_ESCAPES is
//   set, in PostgreSQL's E'..' always and in its '..' only with
//   standard_conforming_strings off; nowhere else.
// - Oracle's q'<d>..<d>' ends at its closing delimiter before a quote;
//   nothing inside is escaped or doubled.
constexpr std::array<DialectRules, 8> kRules{
    DialectRules{.dialect = Dialect::kAnyEngine,
                 .name = "any engine",
                 .hash = SignRole::kCommentUnlessNameFollows,
                 .backtick_names = true,
                 .backslash_quotes = "'",
                 .backslash_escapes = true,
                 .non_ascii_names = false,
                 .dollar = SignRole::kDollarQuote},
    DialectRules{.dialect = Dialect::kStandard, .name = "standard SQL"},
    DialectRules{.dialect = Dialect::kQuotesOnly,
                 .name = "quotes only",
                 .dash_comments = false,
                 .block_comments = false,
                 .backtick_names = true,
                 .bracket = Bracket::kNameDoubledCloseInside,
                 .backslash_quotes = "'\"`",
                 .backslash_setting = true},
    DialectRules{.dialect = Dialect::kPostgres,
                 .name = "PostgreSQL",
                 .nested_block_comments = true,
                 .backslash_quotes = "'",
                 .backslash_setting = true,
                 .letter_prefixes = "NXB",
                 .escape_prefix = true,
                 .unicode_prefix = true,
                 .dollar_after_dollar_body = true,
                 .name_extra = "$",
                 .dollar = SignRole::kDollarQuoteOrParameter},
    DialectRules{.dialect = Dialect::kMysql,
                 .name = "MySQL",
                 .dash_comment_needs_blank = true,
                 .hash = SignRole::kLineComment,
                 .double_quote_strings = true,
                 .backtick_names = true,
                 .backslash_quotes = "'\"",
                 .backslash_escapes = true,
                 .backslash_setting = true,
                 .letter_prefixes = "NXB",
                 .charset_introducers = true,
                 .name_extra = "$",
                 .digit_led_names = true,
                 .hex_numbers = true,
                 .dollar = SignRole::kNameStart,
                 .at = SignRole::kVariable,
                 .question = QuestionMark::kParameter},
    DialectRules{.dialect = Dialect::kSqlite,
                 .name = "SQLite",
                 .hash = SignRole::kNamedParameter,
                 .backtick_names = true,
                 .bracket = Bracket::kNameFirstCloseEnds,
                 .letter_prefixes = "X",
                 .name_extra = "$",
                 .hex_numbers = true,
                 .dollar = SignRole::kNamedParameter,
                 .at = SignRole::kNamedParameter,
                 .question = QuestionMark::kNumberedParameter,
                 .colon_parameters = true,
                 .tcl_parameter_forms = true},
    DialectRules{.dialect = Dialect::kSqlServer,
                 .name = "SQL Server",
                 .hash = SignRole::kNameStart,
                 .nested_block_comments = true,
                 .bracket = Bracket::kNameDoubledCloseInside,
                 .letter_prefixes = "N",
                 .name_extra = "$#@",
                 .hex_numbers = true,
                 .at = SignRole::kNameStart},
    DialectRules{.dialect = Dialect::kOracle,
                 .name = "Oracle",
                 .letter_prefixes = "N",
                 .alternative_quotes = true,
                 .name_extra = "$#",
                 .colon_parameters = true},
};

constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    if (static_cast<std::size_t>(kRules[i].dialect) != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "kRules follows the order of Dialect");

}  // namespace

const DialectRules& dialect_rules(Dialect dialect) { return kRules[static_cast<std::size_t>(dialect)]; }

}  // namespace quorvel::sql_lex

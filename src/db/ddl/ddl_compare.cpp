/*
 * Decides whether the loaded and the edited form of a column, foreign key or index really differ
 * once spelling such as case, outer blanks and quoting is set aside. Column defaults pass through
 * normalize_default_value, which first tries to read the text as one whole quoted literal and
 * otherwise strips quotes at the ends. Foreign keys are judged by combining the name, list and
 * action checks, while indexes are compared exactly. No function keeps state, so they can be
 * called in any order.
 */
#include "db/ddl/ddl_compare.hpp"

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/ddl/ddl_dialect.hpp"
#include "sql_lex/sql_lexer.hpp"

namespace quorvel::db::ddl {
namespace {

// The content of `text` when it is one single-quoted literal, optionally
// followed by a PostgreSQL cast ("::type"); none otherwise. Catalogs give
// defaults in the standard form: a doubled quote stands for one, and a
// backslash is a character (a doubled one, MySQL's escape, is made one).
std::optional<std::string> literal_content(std::string_view text) {
  sql_lex::SqlLexer lexer(text, sql_lex::SqlReading{.dialect = sql_lex::Dialect::kStandard});
  sql_lex::SqlToken literal;
  // The text must open with a plain, terminated, single-quoted token. Anything else gives none,
  // and the caller falls back to stripping quotes.
  if (!lexer.next(literal) || literal.kind != sql_lex::TokenKind::kString || literal.prefix != 0 ||
      literal.unterminated || text[literal.begin] != '\'') {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(literal.end);
  // Only a cast may follow the literal. In 'a' || 'b' the first token is 'a' but the rest begins
  // with a blank, so the text counts as an expression.
  if (!rest.empty() && !rest.starts_with("::")) return std::nullopt;
  std::string content;
  const std::uint64_t end = sql_lex::body_end(literal);
  for (std::uint64_t at = sql_lex::body_begin(literal); at < end; ++at) {
    content.push_back(text[at]);
    // Inside a terminated literal a quote is the first of a pair, so its twin is skipped unseen; a
    // backslash is skipped over only when its twin lies before `end`. O''Brien gives O'Brien, and
    // a lone backslash stays.
    if (text[at] == '\'' || (text[at] == '\\' && at + 1 < end && text[at + 1] == '\\')) ++at;
  }
  return content;
}

std::string_view trim_single_quotes(std::string_view text) {
  while (text.starts_with('\'')) text.remove_prefix(1);
  while (text.ends_with('\'')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> normalize_default_value(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_sql_blanks(*value);
  std::string text;
  if (std::optional<std::string> content = literal_content(trimmed)) {
    text = std::move(*content);
  } else {
    text = std::string(trim_sql_blanks(trim_single_quotes(trimmed)));
  }
  // The tests run on the unquoted text, so '' and NULL both reduce to none, and
  // CURRENT_TIMESTAMP(6) equals now(). Only `text` is returned otherwise, since the case of a
  // string default matters.
  const std::string lower = core::ascii_lower(text);
  if (text.empty() || lower == "null" || lower == "none") return std::nullopt;
  if (lower == "now()" || lower.starts_with("current_timestamp")) return "current_timestamp";
  return text;
}

bool column_definitions_equivalent(const ColumnDefinition& first, const ColumnDefinition& second) {
  return core::unicode_lower(trim_sql_blanks(first.data_type)) ==
             core::unicode_lower(trim_sql_blanks(second.data_type)) &&
         first.is_nullable == second.is_nullable && first.is_primary_key == second.is_primary_key &&
         first.is_auto_increment == second.is_auto_increment &&
         normalize_default_value(first.default_value) == normalize_default_value(second.default_value);
}

bool fk_actions_equivalent(const std::optional<std::string>& first, const std::optional<std::string>& second) {
  const auto normal = [](const std::optional<std::string>& action) -> std::optional<std::string> {
    if (!action) return std::nullopt;
    std::string upper = core::ascii_upper(trim_sql_blanks(*action));
    // An unknown action is kept here, while normalize_fk_action drops it, so it still compares as
    // different from an absent one.
    if (upper.empty() || upper == "NO ACTION" || upper == "RESTRICT") return std::nullopt;
    return upper;
  };
  return normal(first) == normal(second);
}

bool names_match_ignore_case(std::string_view first, std::string_view second) {
  first = trim_sql_blanks(first);
  second = trim_sql_blanks(second);
  // Because an empty name matches any other, this is not a true equality: "a" and "b" both match
  // "" but not each other. Don't use it to group or order names.
  return first.empty() || second.empty() || core::equals_ignoring_ascii_case(first, second);
}

bool string_lists_equal_ignore_case(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  if (first.size() != second.size()) return false;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (!core::equals_ignoring_ascii_case(first[i], second[i])) return false;
  }
  return true;
}

bool foreign_keys_equivalent(const ForeignKeyDefinition& original, const ForeignKeyDefinition& edited) {
  return core::equals_ignoring_ascii_case(original.name, edited.name) &&
         string_lists_equal_ignore_case(original.columns, edited.columns) &&
         names_match_ignore_case(original.referenced_schema, edited.referenced_schema) &&
         core::equals_ignoring_ascii_case(original.referenced_table, edited.referenced_table) &&
         string_lists_equal_ignore_case(original.referenced_columns, edited.referenced_columns) &&
         fk_actions_equivalent(original.on_delete, edited.on_delete) &&
         fk_actions_equivalent(original.on_update, edited.on_update);
}

// Case counts here, unlike for foreign keys, so renaming an index from ix_a to IX_A is a change.
// The length lists must match entry by entry as well.
bool indexes_equivalent(const IndexDefinition& original, const IndexDefinition& edited) {
  return original.name == edited.name && original.columns == edited.columns &&
         original.is_unique == edited.is_unique && original.column_lengths == edited.column_lengths;
}

}  // namespace quorvel::db::ddl

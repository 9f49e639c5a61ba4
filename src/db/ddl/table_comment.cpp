/*
 * Writes the SQL that sets, clears or changes a table's comment. The change builder compares the
 * trimmed texts and calls the single-statement builder, where an absent comment means clear. SQL
 * Server adds and drops the property through separate procedures, which is why a change there can
 * take two statements in a fixed order.
 */
#include "db/ddl/table_comment.hpp"

#include <fmt/format.h>

#include "db/sql/identifiers.hpp"

namespace quorvel::db::ddl {
namespace {

// The inside of an N'...' literal.
std::string n_literal(std::string_view text) { return "N" + db::quote_sql_string(text); }

// The result points into the caller's string, which must outlive it. An absent comment gives an
// empty view, so absent and blank compare as equal.
std::string_view trimmed(const std::optional<std::string>& text) {
  return text ? trim_sql_blanks(*text) : std::string_view{};
}

}  // namespace

std::string build_table_comment_statement(DdlDialect dialect, std::string_view schema, std::string_view table,
                                          const std::optional<std::string>& comment) {
  const std::string name = qualify_table_name(dialect, schema, table);
  switch (dialect) {
    case DdlDialect::kPostgres:
      // PostgreSQL removes a comment with the bare keyword NULL, so it must not be quoted as a
      // literal.
      return fmt::format("COMMENT ON TABLE {} IS {};", name,
                         comment ? ddl_string_literal(dialect, *comment) : std::string("NULL"));
    case DdlDialect::kOracle:
      // Oracle has no NULL form here, so clearing means writing an empty literal; MySQL below
      // works the same way.
      return fmt::format("COMMENT ON TABLE {} IS {};", name, ddl_string_literal(dialect, comment.value_or("")));
    case DdlDialect::kMySql:
      return fmt::format("ALTER TABLE {} COMMENT={};", name, ddl_string_literal(dialect, comment.value_or("")));
    case DdlDialect::kSqlServer:
      // The procedures take schema and table as string values, so the raw names go into literals
      // and the qualified `name` is not used.
      if (comment) {
        return fmt::format(
            "EXEC sys.sp_addextendedproperty @name=N'MS_Description', @value={}, @level0type=N'SCHEMA', "
            "@level0name={}, @level1type=N'TABLE', @level1name={};",
            n_literal(*comment), n_literal(schema), n_literal(table));
      }
      // Dropping a property that does not exist fails. build_comment_change_statement asks for
      // this only when the old trimmed text is not empty.
      return fmt::format(
          "EXEC sys.sp_dropextendedproperty @name=N'MS_Description', @level0type=N'SCHEMA', @level0name={}, "
          "@level1type=N'TABLE', @level1name={};",
          n_literal(schema), n_literal(table));
    case DdlDialect::kSqlite:
      break;
  }
  return refusal_line(fmt::format("SQLite has no table comments ({}).", refusal_name(table)));
}

std::vector<std::string> build_comment_change_statement(DdlDialect dialect, std::string_view schema,
                                                        std::string_view table,
                                                        const std::optional<std::string>& before,
                                                        const std::optional<std::string>& after) {
  const std::string_view old_text = trimmed(before);
  const std::string_view new_text = trimmed(after);
  // Comparing first also means that an unchanged comment on SQLite yields no refusal line.
  if (old_text == new_text) return {};
  if (new_text.empty()) return {build_table_comment_statement(dialect, schema, table, std::nullopt)};
  std::vector<std::string> statements;
  // From "a" to "b" gives a drop and then an add; from nothing to "b" gives the add alone.
  if (dialect == DdlDialect::kSqlServer && !old_text.empty()) {
    statements.push_back(build_table_comment_statement(dialect, schema, table, std::nullopt));
  }
  statements.push_back(build_table_comment_statement(dialect, schema, table, std::string(new_text)));
  return statements;
}

}  // namespace quorvel::db::ddl

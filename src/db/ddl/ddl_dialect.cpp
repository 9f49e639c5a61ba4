/*
 * Builds the small pieces of DDL text that differ between dialects, from quoted table names and
 * literals up to the full text of one column. Defaults take the longest path:
 * build_column_definition decides whether the column gets a default at all, build_default_clause
 * decides between raw text and a string literal, and keeps_default_text supplies the dialect's
 * rules for that choice. The DefaultSource passed along must tell where the default was read,
 * because the same text is written differently for a designer and for a catalog. The functions
 * keep no state and report missing pieces as none or empty text.
 */
#include "db/ddl/ddl_dialect.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "core/ascii_text.hpp"
#include "db/sql/identifiers.hpp"
#include "db/sql/row_change_sql.hpp"

namespace quorvel::db::ddl {
namespace {

// A complete decimal floating-point number: optional sign, digits with an
// optional point and exponent, or inf, infinity, nan in any case.
bool is_number(std::string_view text) {
  // std::from_chars accepts no leading plus sign, so one is removed first and +5 reads as 5.
  if (text.starts_with('+')) text.remove_prefix(1);
  // std::from_chars also reads nan(...) with characters in the parentheses; refusing every
  // parenthesis keeps such text from passing as a number.
  if (text.empty() || text.front() == '+' || text.find('(') != std::string_view::npos) return false;
  double value = 0;
  // The number must use up the whole text: 12abc stops after 12 and fails, while 1e999 is consumed
  // to its end and passes despite being out of range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out-of-range numbers still read as numbers.
  return end == text.data() + text.size() && (error == std::errc() || error == std::errc::result_out_of_range);
}

// The comparison is exact, so the caller must pass upper-cased text and list the keywords in upper
// case.
template <std::size_t N>
bool is_one_of(std::string_view upper, const std::array<std::string_view, N>& keywords) {
  for (std::string_view keyword : keywords) {
    if (upper == keyword) return true;
  }
  return false;
}

// The dialect's rules for a designer default that is written as it is.
bool keeps_default_text(DdlDialect dialect, std::string_view text) {
  const std::string upper = core::ascii_upper(text);
  if (is_number(text)) return true;
  switch (dialect) {
    case DdlDialect::kPostgres:
      return is_one_of(upper, std::array<std::string_view, 6>{"NULL", "TRUE", "FALSE", "NOW()", "CURRENT_DATE",
                                                              "CURRENT_TIMESTAMP"}) ||
             text.starts_with("nextval(") || text.starts_with("gen_random_uuid(");
    case DdlDialect::kMySql:
      return is_one_of(upper, std::array<std::string_view, 6>{"NULL", "TRUE", "FALSE", "NOW()", "CURRENT_DATE",
                                                              "CURRENT_TIMESTAMP"});
    case DdlDialect::kOracle:
      return is_one_of(upper, std::array<std::string_view, 6>{"NULL", "TRUE", "FALSE", "SYSDATE", "CURRENT_DATE",
                                                              "CURRENT_TIMESTAMP"}) ||
             text.find(".NEXTVAL") != std::string_view::npos;
    case DdlDialect::kSqlServer:
      // TRUE and FALSE are absent because SQL Server has no boolean keywords; they become string
      // literals, which it converts for a bit column.
      return is_one_of(upper,
                       std::array<std::string_view, 8>{"0", "1", "NULL", "GETDATE()", "GETUTCDATE()", "SYSDATETIME()",
                                                       "SYSUTCDATETIME()", "CURRENT_TIMESTAMP"});
    case DdlDialect::kSqlite:
      // SQLite takes a general expression as a default only in parentheses, so text wrapped in
      // them is kept. The size test stops a lone quote from counting as both the opening and the
      // closing one.
      return is_one_of(upper, std::array<std::string_view, 6>{"NULL", "TRUE", "FALSE", "CURRENT_DATE", "CURRENT_TIME",
                                                              "CURRENT_TIMESTAMP"}) ||
             (text.starts_with('(') && text.ends_with(')')) ||
             (text.size() > 1 && text.starts_with('\'') && text.ends_with('\''));
  }
  return false;
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.push_back(' ');
    out.append(part);
  }
  return out;
}

}  // namespace

// MySQL and MariaDB share one dialect value, so this choice needs the engine type and must be made
// before only the dialect is known.
DefaultSource catalog_default_source(db::DbType engine) {
  return engine == db::DbType::kMariadb ? DefaultSource::kExpression : DefaultSource::kCatalog;
}

// The result is a view into `text`, so the caller's string must outlive it. Text of blanks alone
// gives an empty view.
std::string_view trim_sql_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string ddl_string_literal(DdlDialect dialect, std::string_view text) {
  if (dialect != DdlDialect::kMySql) return db::quote_sql_string(text);
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Without the doubling MySQL would read a\b as an escape sequence; it must be written as
    // 'a\\b'. Quotes are doubled afterwards by quote_sql_string.
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return db::quote_sql_string(escaped);
}

std::string refusal_line(std::string_view sentence) { return "-- " + std::string(sentence); }

std::string refusal_name(std::string_view name) {
  std::string out(name);
  // A line break would end the "--" comment, and the remainder of the name would then stand as SQL
  // on a line of its own.
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::optional<std::string> normalize_fk_action(const std::optional<std::string>& action) {
  if (!action) return std::nullopt;
  const std::string upper = core::ascii_upper(trim_sql_blanks(*action));
  // Only these three fixed texts are returned, so no other action text reaches a statement through
  // build_fk_action_clauses.
  if (upper == "CASCADE" || upper == "SET NULL" || upper == "SET DEFAULT") return upper;
  return std::nullopt;
}

std::string build_fk_action_clauses(const ForeignKeyDefinition& key) {
  std::string out;
  // Each clause brings its own leading blank, so the caller can append the result straight after
  // the closing parenthesis.
  if (auto on_delete = normalize_fk_action(key.on_delete)) out.append(" ON DELETE ").append(*on_delete);
  if (auto on_update = normalize_fk_action(key.on_update)) out.append(" ON UPDATE ").append(*on_update);
  return out;
}

std::string qualify_table_name(DdlDialect dialect, std::string_view schema, std::string_view name) {
  if (dialect == DdlDialect::kSqlite) return db::qualify_sqlite_name(schema, name);
  return db::quote_identifier(schema, dialect) + "." + db::quote_identifier(name, dialect);
}

std::optional<std::string> build_default_clause(DdlDialect dialect, std::string_view default_value,
                                                DefaultSource source) {
  const std::string_view text = trim_sql_blanks(default_value);
  if (text.empty()) return std::nullopt;
  // A designer's abc becomes DEFAULT 'abc' and 42 stays DEFAULT 42. A MySQL catalog default also
  // goes through the keep rules, while other catalog text and kExpression skip them.
  const bool unchanged = source == DefaultSource::kExpression ||
                         (source == DefaultSource::kCatalog && dialect != DdlDialect::kMySql) ||
                         keeps_default_text(dialect, text);
  return "DEFAULT " + (unchanged ? std::string(text) : ddl_string_literal(dialect, text));
}

std::string build_column_definition(DdlDialect dialect, const ColumnDefinition& column, bool inline_primary_key,
                                    DefaultSource source) {
  const std::string name = db::quote_identifier(column.name, dialect);
  // This form returns early: SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY, so the
  // column's own type, nullability and default are not written.
  if (dialect == DdlDialect::kSqlite && inline_primary_key) {
    // A designer's auto-increment key asks for AUTOINCREMENT. SQLite's
    // catalog flags every INTEGER PRIMARY KEY (a row-id alias) as
    // auto-increment whether or not it was declared so, and AUTOINCREMENT
    // changes how row ids are reused, so a catalog column keeps the alias.
    return name + (source == DefaultSource::kDesigner ? " INTEGER PRIMARY KEY AUTOINCREMENT" : " INTEGER PRIMARY KEY");
  }

  std::vector<std::string> parts{name, column.data_type};
  // Adds nothing for an absent or blank default, so the branches below need not check for one.
  const auto add_default = [&] {
    if (!column.default_value) return;
    if (auto clause = build_default_clause(dialect, *column.default_value, source)) parts.push_back(std::move(*clause));
  };
  const bool auto_increment = column.is_auto_increment;
  if (dialect == DdlDialect::kSqlServer && auto_increment) {
    parts.push_back("IDENTITY(" + column.identity_seed + "," + column.identity_increment + ")");
  }
  const std::string_view identity =
      column.identity_always ? "GENERATED ALWAYS AS IDENTITY" : "GENERATED BY DEFAULT AS IDENTITY";
  if (!column.is_nullable) parts.emplace_back("NOT NULL");
  switch (dialect) {
    case DdlDialect::kPostgres:
      // With no default, an integer column is given the identity clause, but serial, bigserial and
      // smallserial are not: those types already create a sequence, and PostgreSQL rejects both
      // together.
      if (!auto_increment) {
        add_default();
      } else if (column.default_value) {
        // A catalog column numbered by a sequence (serial) keeps its nextval
        // default, or the text would make a column that is never filled.
        if (source != DefaultSource::kDesigner) add_default();
      } else if (core::ascii_lower(column.data_type).find("serial") == std::string::npos) {
        parts.emplace_back(identity);
      }
      break;
    case DdlDialect::kMySql:
      // MySQL refuses a default on an AUTO_INCREMENT column, so the two exclude each other.
      if (auto_increment) {
        parts.emplace_back("AUTO_INCREMENT");
      } else {
        add_default();
      }
      break;
    case DdlDialect::kOracle:
      if (!auto_increment) {
        add_default();
      } else if (!column.default_value ||
                 core::ascii_upper(*column.default_value).find(".NEXTVAL") == std::string::npos) {
        parts.emplace_back(identity);
      }
      break;
    case DdlDialect::kSqlServer:
      // SQL Server allows no default on an IDENTITY column, and that part was already added before
      // the nullability.
      if (!auto_increment) add_default();
      break;
    case DdlDialect::kSqlite:
      // The auto-increment flag has no effect here, since SQLite expresses it only through the
      // inline primary key above.
      add_default();
      break;
  }
  return join_parts(parts);
}

}  // namespace quorvel::db::ddl

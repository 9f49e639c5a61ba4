/*
 * Maps an engine identifier, and the label and version carried by a request, to the wording that
 * prompts use for that database. The lookups return views of string literals, so their results
 * stay valid for the whole run and cost no allocation; the display name and the date literal are
 * built as new strings. The two family helpers, for MySQL with MariaDB and for the two SQL Server
 * spellings, keep the groupings in one place. The target-version line is built on the display
 * name, which in turn falls back to the base name.
 */
#include "ai/prompt/engine_notes.hpp"

#include "ai/chat/chat_request.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

constexpr std::string_view kMysqlTableRule =
    R"(Always qualify every table as `database`.`table` exactly as listed in ## Schema — never bare table names in FROM/JOIN/UPDATE/INSERT/DELETE. MySQL schemas are databases: CREATE DATABASE `name` (never CREATE/DROP SCHEMA … CASCADE, never TRUNCATE … CASCADE). CASCADE is only valid on FOREIGN KEY (ON DELETE/UPDATE CASCADE).)";

constexpr std::string_view kSchemaTableRule =
    R"(Always qualify every table as schema.table exactly as listed in ## Schema — never bare table names in FROM/JOIN/UPDATE/INSERT/DELETE.)";

// Carries dialect advice beyond table naming, because SQLite has no date type and divides integers
// as integers: 1 / 2 gives 0, while 1 * 1.0 / 2 gives 0.5.
constexpr std::string_view kSqliteTableRule =
    R"(This is a SQLite file: every table is in the one schema `main`. Write table names as listed in ## Schema (bare or main.table). Dates are text: ISO 'YYYY-MM-DD[ HH:MM:SS]' compare correctly as strings; use date(), datetime() and strftime() — not date_trunc, EXTRACT, DATEADD or INTERVAL. No schemas, no ALTER COLUMN type change, no stored procedures, no RIGHT/FULL JOIN on old versions. Integer division truncates: multiply by 1.0 for ratios.)";

constexpr std::string_view kPostgresTableRule =
    R"(Always qualify every table as schema.table exactly as listed in ## Schema — never bare table names in FROM/JOIN/UPDATE/INSERT/DELETE (including public schema).)";

// Warns even though the query works here, since a literal with wrong casing gives no visible sign
// of the mistake on such an engine.
constexpr std::string_view kCaseIgnoringNote =
    R"(On this engine `=` on text usually ignores case, so a wrong literal can still appear to work here and then silently match ZERO rows on a case-sensitive engine.)";

constexpr std::string_view kCaseSensitiveNote =
    R"(On this engine `=` on text is CASE-SENSITIVE: a literal with the wrong casing matches ZERO rows and the answer becomes a confident, silent zero.)";

bool is_sql_server(std::string_view db_type) { return db_type == "sqlserver" || db_type == "mssql"; }

}  // namespace

std::string_view engine_base_name(std::string_view db_type) {
  if (db_type == "mysql") return "MySQL";
  if (db_type == "mariadb") return "MariaDB";
  if (is_sql_server(db_type)) return "SQL Server";
  if (db_type == "oracle") return "Oracle";
  if (db_type == "sqlite") return "SQLite";
  return "PostgreSQL";
}

std::string engine_display_name(const AiChatRequest& request) {
  const std::string_view label = core::trim_unicode_white_space(request.engine_label);
  const std::string_view version = core::trim_unicode_white_space(request.engine_version);
  // A blank label counts as absent. With db_type "mysql", a label of spaces and version " 8.0 ",
  // the result is "MySQL 8.0".
  std::string name(label.empty() ? engine_base_name(request.db_type) : label);
  if (!version.empty()) name.append(" ").append(version);
  return name;
}

void append_target_engine_version(std::string& prompt, const AiChatRequest& request) {
  // The version alone decides: a request with a label but no version adds nothing, because the
  // sentence promises an exact version.
  if (core::trim_unicode_white_space(request.engine_version).empty()) return;
  prompt += "\nTarget engine version: ";
  prompt += engine_display_name(request);
  prompt += ". Generate SQL compatible with this exact version (syntax and functions).\n";
}

bool is_mysql_family(std::string_view db_type) { return db_type == "mysql" || db_type == "mariadb"; }

std::string_view like_pattern_hint(std::string_view db_type) {
  // "mssql" is deliberately not in this list: it keeps the PostgreSQL form.
  if (is_mysql_family(db_type) || db_type == "sqlserver" || db_type == "oracle" || db_type == "sqlite") {
    return "LIKE '%…%'";
  }
  return "ILIKE '%…%'";
}

// Both SQL Server spellings and Oracle share the generic schema.table rule; the last return also
// serves unrecognised identifiers.
std::string_view table_qualification_rule(std::string_view db_type) {
  if (is_mysql_family(db_type)) return kMysqlTableRule;
  if (is_sql_server(db_type) || db_type == "oracle") return kSchemaTableRule;
  if (db_type == "sqlite") return kSqliteTableRule;
  return kPostgresTableRule;
}

std::string_view text_case_note(std::string_view db_type) {
  return is_mysql_family(db_type) || is_sql_server(db_type) ? kCaseIgnoringNote : kCaseSensitiveNote;
}

std::string_view date_grouping_functions(std::string_view db_type) {
  if (is_mysql_family(db_type)) return "DATE_FORMAT";
  if (is_sql_server(db_type)) return "DATETRUNC / FORMAT";
  if (db_type == "oracle") return "TO_CHAR / TRUNC";
  if (db_type == "sqlite") return "strftime / date";
  return "date_trunc";
}

// Each form measures b minus a, so the result is positive when b is the later value. Dividing
// seconds by 3600.0 keeps the fraction: 5400 seconds give 1.5 hours. Oracle DATE and JULIANDAY
// differences are in days, hence the factor 24.
std::string_view hours_between_expression(std::string_view db_type) {
  if (is_mysql_family(db_type)) return "TIMESTAMPDIFF(SECOND, a, b) / 3600.0";
  if (is_sql_server(db_type)) return "DATEDIFF_BIG(SECOND, a, b) / 3600.0";
  if (db_type == "oracle") return "(b - a) * 24 for DATE; EXTRACT over (b - a) for TIMESTAMP";
  if (db_type == "sqlite") return "(JULIANDAY(b) - JULIANDAY(a)) * 24";
  return "EXTRACT(EPOCH FROM (b - a)) / 3600.0";
}

// The date goes in exactly as given, with no parsing, so the caller supplies finished ISO text:
// "2024-03-01" becomes DATE '2024-03-01' for Oracle.
std::string date_literal(std::string_view db_type, std::string_view iso_date) {
  std::string literal = db_type == "oracle" ? "DATE '" : "'";
  literal.append(iso_date).append("'");
  return literal;
}

}  // namespace quorvel::ai

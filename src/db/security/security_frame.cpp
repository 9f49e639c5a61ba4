/*
 * Gives the security readers their common steps: running account queries, reading single cells and
 * flags, and sorting out account texts and principal types. Missing rows and unparsable accounts
 * come back as empty values, while failed queries throw. The exception is the dictionary query,
 * which answers a refusal for lack of rights with a second statement.
 */
#include "db/security/security_frame.hpp"

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/monitoring/monitor_frame.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/server_refusal.hpp"
#include "db/values/cell_text.hpp"

namespace quorvel::db::security {
namespace {

// Takes at most one mark from each end, whether or not they pair up. The second emptiness test
// matters for a lone mark, which the first step has already used up.
std::string_view strip_ends(std::string_view text, char mark) {
  if (!text.empty() && text.front() == mark) text.remove_prefix(1);
  if (!text.empty() && text.back() == mark) text.remove_suffix(1);
  return text;
}

// Blanks go first, then single quotes, then double quotes, so '"app"' gives app. Blanks inside the
// quotes stay.
std::string account_part(std::string_view part) {
  return std::string(strip_ends(strip_ends(core::trim_spaces(part), '\''), '"'));
}

}  // namespace

void refuse_sqlite_reader(DbType type) {
  if (type == DbType::kSqlite) throw core::AppError::query(std::string(monitoring::kSqliteRefusal));
}

std::optional<std::size_t> find_result_column(const QueryResult& result, std::string_view name) {
  return column_index(result.columns, name);
}

std::string first_cell_text(const QueryResult& result) {
  // Both tests are needed, because front() on an empty vector is undefined.
  if (result.rows.empty() || result.rows.front().empty()) return {};
  return query_cell_to_text(result.rows.front().front());
}

bool cell_is_yes(const ResultRow& row, std::optional<std::size_t> column) {
  const std::string text = cell_text(row, column);
  return text == "Y" || text == "y";
}

bool sqlserver_type_can_login(std::string_view type) {
  const std::string upper = core::ascii_upper(type);
  return upper == "E" || upper == "G" || upper == "S" || upper == "U" || upper == "X";
}

// Not the opposite of the sign-in test: a type such as C passes neither.
bool sqlserver_type_is_role(std::string_view type) {
  const std::string upper = core::ascii_upper(type);
  return upper == "R" || upper == "A";
}

QueryResult query_dictionary_with_fallback(LiveConnection& connection, std::string_view dba_sql,
                                           std::string_view all_sql, std::uint32_t timeout_secs) {
  try {
    return query_sql(connection, dba_sql, timeout_secs);
  } catch (const core::AppError& error) {
    // Any other failure, such as a time-out, is passed on, so the narrower view does not hide it.
    if (!is_rights_refusal(connection.provider, error)) throw;
  }
  // Runs outside the try block, so an error from the second statement reaches the caller
  // unchanged.
  return query_sql(connection, all_sql, timeout_secs);
}

std::string mysql_current_user(LiveConnection& connection) {
  return first_cell_text(query_sql(connection, "SELECT CURRENT_USER()", kAccountTimeoutSecs));
}

std::optional<MySqlAccount> parse_mysql_account(std::string_view text) {
  text = core::trim_spaces(text);
  // The last "@" splits, since a user part may hold one: a@b@localhost gives user a@b and host
  // localhost.
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  MySqlAccount account{.user = account_part(text.substr(0, at)), .host = account_part(text.substr(at + 1))};
  // Only the user must be present; "app@" parses with an empty host.
  if (account.user.empty()) return std::nullopt;
  return account;
}

std::string sqlserver_current_user(LiveConnection& connection) {
  return first_cell_text(query_sql(connection, "SELECT SYSTEM_USER AS current_user", kAccountTimeoutSecs));
}

}  // namespace quorvel::db::security

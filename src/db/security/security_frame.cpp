#include "db/security/security_frame.hpp"

#include <limits>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "db/monitoring/monitor_frame.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/values/cell_text.hpp"

namespace quorvel::db::security {
namespace {

const core::RawJson* cell_at(const ResultRow& row, std::optional<std::size_t> column) {
  if (!column || *column >= row.size()) return nullptr;
  return &row[*column];
}

std::optional<core::Json> parsed_cell(const ResultRow& row, std::optional<std::size_t> column) {
  const core::RawJson* cell = cell_at(row, column);
  if (cell == nullptr) return std::nullopt;
  try {
    return core::parse_json(cell->text);
  } catch (...) {
    return std::nullopt;
  }
}

bool error_mentions(const core::AppError& error, std::initializer_list<std::string_view> marks) {
  if (error.kind() != core::AppErrorKind::kQuery) return false;
  const std::string text = core::ascii_lower(error.text());
  for (const std::string_view mark : marks) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::string_view strip_ends(std::string_view text, char mark) {
  if (!text.empty() && text.front() == mark) text.remove_prefix(1);
  if (!text.empty() && text.back() == mark) text.remove_suffix(1);
  return text;
}

std::string account_part(std::string_view part) {
  return std::string(strip_ends(strip_ends(core::trim_spaces(part), '\''), '"'));
}

}  // namespace

void refuse_sqlite_reader(DbType type) {
  if (type == DbType::kSqlite) throw core::AppError::query(std::string(monitoring::kSqliteRefusal));
}

std::optional<std::size_t> find_result_column(const QueryResult& result, std::string_view name) {
  return monitoring::column_index(result.columns, name);
}

std::string cell_text(const ResultRow& row, std::optional<std::size_t> column) {
  const core::RawJson* cell = cell_at(row, column);
  return cell == nullptr ? std::string() : query_cell_to_text(*cell);
}

std::string first_cell_text(const QueryResult& result) {
  if (result.rows.empty() || result.rows.front().empty()) return {};
  return query_cell_to_text(result.rows.front().front());
}

bool cell_as_bool(const ResultRow& row, std::optional<std::size_t> column) {
  const std::optional<core::Json> value = parsed_cell(row, column);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  if (value->is_string()) {
    const std::string text = core::ascii_lower(value->get_ref<const std::string&>());
    return text == "1" || text == "true";
  }
  return false;
}

bool cell_bool_value(const ResultRow& row, std::optional<std::size_t> column) {
  const std::optional<core::Json> value = parsed_cell(row, column);
  return value && value->is_boolean() && value->get<bool>();
}

bool cell_is_yes(const ResultRow& row, std::optional<std::size_t> column) {
  const std::string text = cell_text(row, column);
  return text == "Y" || text == "y";
}

std::optional<std::uint32_t> cell_as_count(const ResultRow& row, std::optional<std::size_t> column) {
  const std::optional<core::Json> value = parsed_cell(row, column);
  if (!value) return std::nullopt;
  std::optional<std::uint64_t> count;
  if (value->is_number_unsigned()) count = value->get<std::uint64_t>();
  if (value->is_string()) count = monitoring::parse_u64_text(value->get_ref<const std::string&>());
  if (!count || *count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*count);
}

std::optional<std::int32_t> cell_as_int32(const ResultRow& row, std::optional<std::size_t> column) {
  const std::optional<core::Json> value = parsed_cell(row, column);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const std::uint64_t n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(n);
  }
  const std::int64_t n = value->get<std::int64_t>();
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(n);
}

std::optional<std::string> cell_text_or_none(const ResultRow& row, std::optional<std::size_t> column) {
  std::string text = cell_text(row, column);
  if (text.empty()) return std::nullopt;
  return text;
}

bool sqlserver_type_can_login(std::string_view type) {
  const std::string upper = core::ascii_upper(type);
  return upper == "E" || upper == "G" || upper == "S" || upper == "U" || upper == "X";
}

bool sqlserver_type_is_role(std::string_view type) {
  const std::string upper = core::ascii_upper(type);
  return upper == "R" || upper == "A";
}

bool is_mysql_access_denied(const core::AppError& error) {
  return error_mentions(error, {"denied", "1142", "1143", "access denied"});
}

bool is_sqlserver_access_denied(const core::AppError& error) {
  return error_mentions(error, {"permission", "denied", "229", "262", "916"});
}

bool is_oracle_dictionary_denied(const core::AppError& error) {
  return error_mentions(error, {"ora-01031", "ora-00942", "insufficient privileges", "table or view does not exist",
                                "denied"});
}

QueryResult query_dictionary_with_fallback(LiveConnection& connection, std::string_view dba_sql,
                                           std::string_view all_sql, std::uint32_t timeout_secs) {
  try {
    return query_sql(connection, dba_sql, timeout_secs);
  } catch (const core::AppError& error) {
    if (!is_oracle_dictionary_denied(error)) throw;
  }
  return query_sql(connection, all_sql, timeout_secs);
}

std::string mysql_current_user(LiveConnection& connection) {
  return first_cell_text(query_sql(connection, "SELECT CURRENT_USER()", kAccountTimeoutSecs));
}

std::optional<MySqlAccount> parse_mysql_account(std::string_view text) {
  text = core::trim_spaces(text);
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  MySqlAccount account{.user = account_part(text.substr(0, at)), .host = account_part(text.substr(at + 1))};
  if (account.user.empty()) return std::nullopt;
  return account;
}

std::string sqlserver_current_user(LiveConnection& connection) {
  return first_cell_text(query_sql(connection, "SELECT SYSTEM_USER AS current_user", kAccountTimeoutSecs));
}

}  // namespace quorvel::db::security

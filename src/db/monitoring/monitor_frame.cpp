#include "db/monitoring/monitor_frame.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/values/cell_text.hpp"

namespace quorvel::db::monitoring {
namespace {

std::optional<core::Json> parsed_cell(const ResultRow& row, std::optional<std::size_t> index) {
  const core::RawJson* cell = cell_at(row, index);
  if (cell == nullptr) return std::nullopt;
  try {
    return core::parse_json(cell->text);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

MonitorEngine monitor_engine(DbType type) {
  switch (type) {
    case DbType::kPostgresql: return MonitorEngine::kPostgres;
    case DbType::kMysql:
    case DbType::kMariadb: return MonitorEngine::kMySql;
    case DbType::kOracle: return MonitorEngine::kOracle;
    case DbType::kSqlserver: return MonitorEngine::kSqlServer;
    case DbType::kSqlite: break;
  }
  throw core::AppError::query(std::string(kSqliteRefusal));
}

std::uint32_t effective_limit(std::optional<std::uint32_t> limit) {
  if (!limit) return 200;
  if (*limit == 0) return 1;
  return *limit > 500 ? 500 : *limit;
}

QueryResult monitor_query(LiveConnection& connection, std::string_view sql) {
  return query_sql(connection, sql, kMonitorTimeoutSecs);
}

std::optional<std::size_t> column_index(const std::vector<std::string>& columns, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (core::equals_ignoring_ascii_case(columns[i], name)) return i;
  }
  return std::nullopt;
}

const core::RawJson* cell_at(const ResultRow& row, std::optional<std::size_t> index) {
  if (!index || *index >= row.size()) return nullptr;
  return &row[*index];
}

std::string cell_text(const ResultRow& row, std::optional<std::size_t> index) {
  const core::RawJson* cell = cell_at(row, index);
  return cell == nullptr ? std::string() : query_cell_to_text(*cell);
}

std::optional<std::string> optional_cell_text(const ResultRow& row, std::optional<std::size_t> index) {
  const core::RawJson* cell = cell_at(row, index);
  if (cell == nullptr) return std::nullopt;
  return query_cell_to_text(*cell);
}

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64_text(std::string_view text) {
  // from_chars takes no leading "+"; a second sign after it stays refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Past the float range: the value saturates to infinity or to zero as
    // strtod gives it.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> cell_as_u64(const ResultRow& row, std::optional<std::size_t> index) {
  const std::optional<core::Json> value = parsed_cell(row, index);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) return 0;  // negative
  if (value->is_number_float()) {
    const double x = value->get<double>();
    if (std::isnan(x) || x <= 0) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
  }
  if (value->is_string()) return parse_u64_text(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> cell_as_f64(const ResultRow& row, std::optional<std::size_t> index) {
  const std::optional<core::Json> value = parsed_cell(row, index);
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return parse_f64_text(value->get_ref<const std::string&>());
  return std::nullopt;
}

bool cell_is_true(const ResultRow& row, std::optional<std::size_t> index) {
  const std::optional<core::Json> value = parsed_cell(row, index);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_unsigned()) {
    const std::uint64_t n = value->get<std::uint64_t>();
    return n >= 1 && n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  if (value->is_number_integer()) return true;  // negative
  if (value->is_string()) {
    const std::string text = core::ascii_lower(value->get_ref<const std::string&>());
    return text == "1" || text == "t" || text == "true";
  }
  return false;
}

bool search_matches(std::string_view text, const std::optional<std::string>& search) {
  if (!search) return true;
  const std::string_view wanted = core::trim_unicode_white_space(*search);
  if (wanted.empty()) return true;
  return core::ascii_lower(text).find(core::ascii_lower(wanted)) != std::string::npos;
}

bool is_permission_error(std::string_view display_text) {
  const std::string text = core::ascii_lower(display_text);
  for (const std::string_view mark : {"denied", "permission", "insufficient privileges", "ora-01031", "ora-00942",
                                      "1142", "1143", "42501"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::string_view current_session_statement(MonitorEngine engine) {
  switch (engine) {
    case MonitorEngine::kPostgres: return "SELECT pg_backend_pid()::text AS id";
    case MonitorEngine::kMySql: return "SELECT CONNECTION_ID() AS id";
    case MonitorEngine::kOracle:
      return "SELECT sid || ',' || serial# AS id FROM v$session WHERE audsid = USERENV('SESSIONID') AND ROWNUM = 1";
    case MonitorEngine::kSqlServer: return "SELECT CAST(@@SPID AS varchar(20)) AS id";
  }
  return {};
}

std::optional<std::string> current_session_id(LiveConnection& connection, MonitorEngine engine) {
  const QueryResult result = monitor_query(connection, current_session_statement(engine));
  if (result.rows.empty() || result.rows.front().empty()) return std::nullopt;
  std::string id = query_cell_to_text(result.rows.front().front());
  if (id.empty()) return std::nullopt;
  return id;
}

MySqlVariables mysql_variable_map(const QueryResult& result) {
  MySqlVariables map;
  const auto name_at = column_index(result.columns, "Variable_name");
  const auto value_at = column_index(result.columns, "Value");
  if (!name_at || !value_at) return map;
  for (const ResultRow& row : result.rows) {
    std::string name = cell_text(row, name_at);
    if (name.empty()) continue;
    map.insert_or_assign(std::move(name), cell_text(row, value_at));
  }
  return map;
}

MySqlVariables mysql_global_status(LiveConnection& connection) {
  return mysql_variable_map(monitor_query(connection, "SHOW GLOBAL STATUS"));
}

MySqlVariables mysql_global_variables(LiveConnection& connection) {
  return mysql_variable_map(monitor_query(connection, "SHOW GLOBAL VARIABLES"));
}

}  // namespace quorvel::db::monitoring

/*
 * Holds the steps the monitoring views share: settle the engine kind, run a reader statement under
 * one time-out, and turn its cells into text or maps. `monitored_kind` comes first, because it
 * turns SQLite away before a statement is chosen for it. Session ids and the MySQL maps are both
 * read through `monitor_query`, so its failures reach their callers.
 */
#include "db/monitoring/monitor_frame.hpp"

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/values/cell_text.hpp"

namespace quorvel::db::monitoring {

void refuse_sqlite_monitoring() { throw core::AppError::query(std::string(kSqliteRefusal)); }

EngineKind monitored_kind(const LiveConnection& connection) {
  const EngineKind kind = engine_kind_of(connection.provider);
  // `refuse_sqlite_monitoring` does not return, so the kind handed back is one with a server
  // behind it.
  if (kind == EngineKind::kSqlite) refuse_sqlite_monitoring();
  return kind;
}

std::uint32_t effective_limit(std::optional<std::uint32_t> limit) {
  if (!limit) return 200;
  if (*limit == 0) return 1;
  return *limit > 500 ? 500 : *limit;
}

QueryResult monitor_query(LiveConnection& connection, std::string_view sql) {
  return query_sql(connection, sql, kMonitorTimeoutSecs);
}

bool search_matches(std::string_view text, const std::optional<std::string>& search) {
  if (!search) return true;
  // Trimming is only for the search text: " root " finds "root", while `text` is searched as it
  // stands.
  const std::string_view wanted = core::trim_unicode_white_space(*search);
  if (wanted.empty()) return true;
  return core::ascii_lower(text).find(core::ascii_lower(wanted)) != std::string::npos;
}

std::string_view current_session_statement(EngineKind kind) {
  switch (kind) {
    case EngineKind::kPostgres: return "SELECT pg_backend_pid()::text AS id";
    case EngineKind::kMySql: return "SELECT CONNECTION_ID() AS id";
    // The id joins sid and serial#, for example "145,2207", the same form the Oracle lock
    // statements give, so the two can be compared as text.
    case EngineKind::kOracle:
      return "SELECT sid || ',' || serial# AS id FROM v$session WHERE audsid = USERENV('SESSIONID') AND ROWNUM = 1";
    case EngineKind::kSqlServer: return "SELECT CAST(@@SPID AS varchar(20)) AS id";
    case EngineKind::kSqlite: break;
  }
  // An empty statement for SQLite; a kind taken from `monitored_kind` does not lead here.
  return {};
}

std::optional<std::string> current_session_id(LiveConnection& connection, EngineKind kind) {
  const QueryResult result = monitor_query(connection, current_session_statement(kind));
  // Both checks are needed before the two `front()` calls, which are undefined on an empty vector.
  if (result.rows.empty() || result.rows.front().empty()) return std::nullopt;
  std::string id = query_cell_to_text(result.rows.front().front());
  if (id.empty()) return std::nullopt;
  return id;
}

MySqlVariables mysql_variable_map(const QueryResult& result) {
  MySqlVariables map;
  const auto name_at = column_index(result.columns, "Variable_name");
  const auto value_at = column_index(result.columns, "Value");
  // Without both columns no row can be read as a pair, so the map stays empty instead of failing.
  if (!name_at || !value_at) return map;
  for (const ResultRow& row : result.rows) {
    std::string name = cell_text(row, name_at);
    if (name.empty()) continue;
    // Overwrites an earlier value of the same name, where `emplace` would keep the first.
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

/*
 * Turns a connection record into a SQL Server provider and carries out the provider's calls.
 * Opening builds the settings, puts a pool into the provider's handle and runs a first query,
 * whose banner gives the engine info; a provider is returned only once that query has succeeded.
 * The later calls pass the same handle to the executor, which takes a session from its pool, and
 * errors thrown there reach the caller unchanged.
 */
#include "db/sqlserver/sqlserver_provider.hpp"

#include <chrono>

#include "core/app_error.hpp"
#include "db/sqlserver/sqlserver_ops.hpp"
#include "db/sqlserver/sqlserver_values.hpp"
#include "db/sql/statement_frame.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {
SqlServerProvider open_sqlserver(const ConnectionTarget& record, const std::string& password) {
  return open_sqlserver_with(record, password, sqlserver::make_odbc_sqlserver_client());
}

SqlServerProvider open_sqlserver_with(const ConnectionTarget& record, const std::string& password,
                                      std::shared_ptr<sqlserver::SqlServerClient> client) {
  const std::uint32_t timeout = effective_timeout_secs(record.timeout_secs);
  sqlserver::SqlServerSettings settings = sqlserver::sqlserver_settings(
      record.host, record.port, record.username, password, record.database, record.ssl_mode, timeout);
  SqlServerProvider provider;
  provider.timeout_secs = timeout;
  // The database name comes from the settings the pool is built with, so the handle and its
  // sessions agree on it.
  provider.handle = sqlserver::SqlServerHandle{
      .database = settings.database, .pool = sqlserver::make_sqlserver_pool(std::move(client), settings),
      .timeout_secs = timeout};
  // The probe opens the first session, so an unreachable server or a
  // refused login is its error.
  QueryResult probe = sqlserver::sqlserver_execute_script(provider.handle, "SELECT @@VERSION", timeout, {});
  std::string banner;
  // A missing row or a cell that is no string leaves the banner empty; opening still succeeds.
  if (!probe.rows.empty())
    banner = sqlserver::json_cell_text(probe.rows.front(), 0).value_or("");
  provider.info = build_engine_info(DbType::kSqlserver, sqlserver::sqlserver_version_from_banner(banner));
  return provider;
}

void check_alive(SqlServerProvider& provider) { sqlserver::sqlserver_query_rows(provider.handle, "SELECT 1", {}); }

QueryResult execute_script(SqlServerProvider& provider, std::string_view sql, std::uint32_t timeout_secs,
                           const core::CancelToken& cancel) {
  // The clock starts before the executor is called, so waiting for a pooled session counts as
  // execution time.
  const auto start = std::chrono::steady_clock::now();
  QueryResult result = sqlserver::sqlserver_execute_script(provider.handle, sql, timeout_secs, cancel);
  result.execution_time_ms = millis_since(start);
  return result;
}

// Adds progress reports to what execute_script does. The session is held for this run only, so a
// transaction left open does not carry over to the next call.
SessionRunResult execute_in_session(SqlServerProvider& provider, std::string_view sql, const SessionRunRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  SessionRunResult run;
  run.result = sqlserver::sqlserver_execute_script(provider.handle, sql, request.timeout_secs, request.cancel,
                                                   request.progress);
  run.result.execution_time_ms = millis_since(start);
  return run;
}

void with_engine_session(SqlServerProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work) {
  sqlserver::sqlserver_with_session(engine.handle, cancel, work);
}

bool is_rights_refusal(const SqlServerProvider&, const core::ServerCode& code) {
  // An error without a number becomes 0, which is no listed code, and so is not a refusal.
  switch (code.number.value_or(0)) {
    case 229: case 230: case 262: case 297: case 300: case 916: case 15247: return true;
    default: return false;
  }
}

}  // namespace quorvel::db

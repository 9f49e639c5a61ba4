/*
 * Connects the engine-neutral provider calls to the MySQL engine. Opening yields a provider whose
 * handle later calls reuse. Both ways of running a script check the SQL first when the connection
 * is read-only, then pass it to network::run_text with the MySQL statement runner.
 */
#include "db/mysql/mysql_provider.hpp"

#include "db/mysql/mysql_ops.hpp"
#include "db/network/run_support.hpp"
#include "db/sql/read_only_guard.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {

MySqlProvider open_mysql(const ConnectionTarget& record, const std::string& password) {
  mysql::MyOpened opened = mysql::my_engine_connect(record, password);
  // The handle is copied, not moved, because its timeout_secs is read right after it.
  return MySqlProvider{.info = opened.info, .handle = opened.handle, .timeout_secs = opened.handle.timeout_secs,
                       .read_only = record.read_only};
}

void check_alive(MySqlProvider& provider) { mysql::my_check_alive(provider.handle); }

QueryResult execute_script(MySqlProvider& provider, std::string_view sql, std::uint32_t timeout_secs,
                           const core::CancelToken& cancel) {
  // The check returns nothing used here, so only an exception can stop the run.
  if (provider.read_only) check_read_only_session_sql(sql, EngineKind::kMySql);
  return network::run_text(sql, EngineKind::kMySql, {.timeout_secs = timeout_secs, .cancel = &cancel}, provider.handle,
                           &mysql::my_run_statements)
      .result;
}

SessionRunResult execute_in_session(MySqlProvider& provider, std::string_view sql, const SessionRunRequest& request) {
  if (provider.read_only) check_read_only_session_sql(sql, EngineKind::kMySql);
  // Borrows the caller's cancel token by pointer for the length of the run.
  const network::RunRequest run{.timeout_secs = request.timeout_secs,
                             .progress = request.progress,
                             .time_zone = request.time_zone,
                             .cancel = &request.cancel};
  network::RunOutcome outcome =
      network::run_text(sql, EngineKind::kMySql, run, provider.handle, &mysql::my_run_statements);
  return SessionRunResult{.result = std::move(outcome.result), .session_time_zone = std::move(outcome.applied_zone)};
}

// The provider parameter only selects the overload. An error without a number counts as 0 and is
// no refusal.
bool is_rights_refusal(const MySqlProvider&, const core::ServerCode& code) {
  switch (code.number.value_or(0)) {
    case 1044: case 1142: case 1143: case 1227: case 1370: return true;
    default: return false;
  }
}

}  // namespace quorvel::db

/*
 * Opens an Oracle connection and answers the provider layer's calls on it, passing the SQL to the
 * executor with the handle kept in OracleProvider. Opening checks the client library and the
 * connect descriptor first, then builds the pool and runs a banner query on it. The script entries
 * add the elapsed time to what the executor returns, and failures pass through as exceptions.
 */
#include "db/oracle/oracle_provider.hpp"

#include <chrono>

#include "core/app_error.hpp"
#include "db/oracle/oracle_ops.hpp"
#include "db/oracle/oracle_values.hpp"
#include "db/network/run_support.hpp"
#include "db/sql/statement_frame.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {
OracleProvider open_oracle(const ConnectionTarget& record, const std::string& password) {
  return open_oracle_with(record, password, oracle::make_oci_client());
}

OracleProvider open_oracle_with(const ConnectionTarget& record, const std::string& password,
                                std::shared_ptr<oracle::OracleClient> client) {
  // Without the client library nothing below can work: say what to install.
  client->check_available();
  const std::uint32_t timeout = effective_timeout_secs(record.timeout_secs);
  oracle::OracleSettings settings =
      oracle::oracle_settings(record.host, record.port, record.username, password, record.database, record.ssl_mode);
  // Refuse a host or service name that would change the connect descriptor
  // before any session is attempted.
  oracle::oracle_connect_descriptor(settings);
  OracleProvider provider;
  provider.timeout_secs = timeout;
  // The client moves into the pool here, so nothing below may use it.
  provider.handle = oracle::OracleHandle{.service_name = settings.service_name,
                                         .pool = oracle::make_oracle_pool(std::move(client), settings),
                                         .timeout_secs = timeout,
                                         .read_only = record.read_only};
  // Building the pool opens no session, so this query is the first to log in: a wrong host or
  // password fails the opening here instead of the user's first statement.
  QueryResult probe = oracle::oracle_execute_script(
      provider.handle, "SELECT banner FROM v$version WHERE banner LIKE 'Oracle%'", timeout, {});
  // The first run of digits in the banner counts: "Oracle Database 19c" gives "19", because the
  // "c" ends the number.
  provider.info =
      build_engine_info(DbType::kOracle, oracle::oracle_version_from_banner(network::first_text_cell(probe)));
  return provider;
}

void check_alive(OracleProvider& provider) { oracle::oracle_query_rows(provider.handle, "SELECT 1 FROM DUAL", {}); }

// A time-out of 0 is passed on unraised and ends the run at once, unlike in execute_in_session.
QueryResult execute_script(OracleProvider& provider, std::string_view sql, std::uint32_t timeout_secs,
                           const core::CancelToken& cancel) {
  // The steady clock is immune to changes of the system time. The measured span includes any wait
  // for a pooled session.
  const auto start = std::chrono::steady_clock::now();
  QueryResult result = oracle::oracle_execute_script(provider.handle, sql, timeout_secs, cancel);
  result.execution_time_ms = millis_since(start);
  return result;
}

SessionRunResult execute_in_session(OracleProvider& provider, std::string_view sql, const SessionRunRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  SessionRunResult run;
  // The interactive run raises a time-out of 0 to 1 second for the whole run.
  run.result = oracle::oracle_execute_script(provider.handle, sql, effective_timeout_secs(request.timeout_secs),
                                             request.cancel, request.progress);
  run.result.execution_time_ms = millis_since(start);
  return run;
}

// ORA-01031 is missing privileges. ORA-00942 is included because Oracle also reports a table the
// user may not see as nonexistent, so a table that is really absent gives true as well.
bool is_rights_refusal(const OracleProvider&, const core::ServerCode& code) {
  return code.number == 1031 || code.number == 942;
}

}  // namespace quorvel::db

#pragma once
// The Oracle alternative of `DbProvider` and the engine's entry points that
// the provider layer calls. The engine's own modules (connection, executors,
// value conversion, catalog) live beside this file.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/connection/connection_target.hpp"
#include "core/cancel.hpp"
#include "db/oracle/oracle_executor.hpp"
#include "db/model/statement_run.hpp"
#include "db/model/engine.hpp"
#include "db/model/query_result.hpp"


namespace quorvel::db {

// One open Oracle connection: the service name and the shared Oracle pool, added with
// the engine, besides what every alternative holds.
struct OracleProvider {
  EngineInfo info{};
  // The connection's time-out with 0 raised to 1.
  std::uint32_t timeout_secs = 1;
  // The service name ("ORCL" by default), the session pool, T and whether
  // statements run inside read-only transactions.
  oracle::OracleHandle handle{};
};

// Opens the engine for `record` (host and port already pointed at a tunnel's
// local end when there is one) and probes the server version. Throws
// AppError.
OracleProvider open_oracle(const ConnectionTarget& record, const std::string& password);

// As open_oracle, over `client` (OCI, or a stand-in).
OracleProvider open_oracle_with(const ConnectionTarget& record, const std::string& password,
                                std::shared_ptr<oracle::OracleClient> client);

// Proves the fresh connection answers. Throws AppError.
void check_alive(OracleProvider& provider);

// Runs `sql` (any number of statements) under `timeout_secs`, without
// progress. Throws AppError.
QueryResult execute_script(OracleProvider& provider, std::string_view sql, std::uint32_t timeout_secs,
                           const core::CancelToken& cancel);

// Runs the user's SQL with progress, session time zone and cancellation.
// Throws AppError.
SessionRunResult execute_in_session(OracleProvider& provider, std::string_view sql, const SessionRunRequest& request);

}  // namespace quorvel::db

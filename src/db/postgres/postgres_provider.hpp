#pragma once
// The PostgreSQL alternative of `DbProvider` and the engine's entry points that
// the provider layer calls. The engine's own modules (connection, executors,
// value conversion, catalog) live beside this file.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/connection/connection_target.hpp"
#include "core/cancel.hpp"
#include "db/postgres/pg_executor.hpp"
#include "db/model/statement_run.hpp"
#include "db/model/engine.hpp"
#include "db/model/query_result.hpp"


namespace quorvel::db {

// One open PostgreSQL connection: the shared PostgreSQL pool and its session zone state, added with
// the engine, besides what every alternative holds.
struct PostgresProvider {
  EngineInfo info{};
  // The pool, its session zone state and the time-out.
  postgres::PgHandle handle{};
  // The connection's time-out with 0 raised to 1.
  std::uint32_t timeout_secs = 1;
  // The session is read-only at the server; every text run on it is first
  // kept from switching it back.
  bool read_only = false;
};

// Opens the engine for `record` (host and port already pointed at a tunnel's
// local end when there is one) and probes the server version. Throws
// AppError.
PostgresProvider open_postgres(const ConnectionTarget& record, const std::string& password);

// Proves the fresh connection answers. Throws AppError.
void check_alive(PostgresProvider& provider);

// Runs `sql` (any number of statements) under `timeout_secs`, without
// progress. Throws AppError.
QueryResult execute_script(PostgresProvider& provider, std::string_view sql, std::uint32_t timeout_secs,
                           const core::CancelToken& cancel);

// Runs the user's SQL with progress, session time zone and cancellation.
// Throws AppError.
SessionRunResult execute_in_session(PostgresProvider& provider, std::string_view sql, const SessionRunRequest& request);

}  // namespace quorvel::db

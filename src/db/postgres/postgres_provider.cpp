/*
 * Opens a PostgreSQL connection as a provider and runs SQL text on it. Both run paths hand the
 * text to one shared runner with the provider's handle and the PostgreSQL statement executor; they
 * differ in the options they set and the parts of the outcome they return. On a read-only provider
 * the session guard sees the text first, so refused text does not reach the runner.
 */
#include "db/postgres/postgres_provider.hpp"

#include "db/postgres/postgres_ops.hpp"
#include "db/network/run_support.hpp"
#include "db/sql/read_only_guard.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {

PostgresProvider open_postgres(const ConnectionTarget& record, const std::string& password) {
  postgres::PgOpened opened = postgres::pg_engine_connect(record, password);
  // The handle is copied, not moved, because the next initializer still reads the time-out from
  // `opened`.
  return PostgresProvider{.info = opened.info, .handle = opened.handle, .timeout_secs = opened.handle.timeout_secs,
                          .read_only = record.read_only};
}

void check_alive(PostgresProvider& provider) { postgres::pg_check_alive(provider.handle); }

QueryResult execute_script(PostgresProvider& provider, std::string_view sql, std::uint32_t timeout_secs,
                           const core::CancelToken& cancel) {
  // Needed here too, since query_sql arrives without a statement guard of its own.
  if (provider.read_only) check_read_only_session_sql(sql, EngineKind::kPostgres);
  return network::run_text(sql, EngineKind::kPostgres, {.timeout_secs = timeout_secs, .cancel = &cancel},
                           provider.handle, &postgres::pg_run_statements)
      .result;
}

SessionRunResult execute_in_session(PostgresProvider& provider, std::string_view sql, const SessionRunRequest& request) {
  if (provider.read_only) check_read_only_session_sql(sql, EngineKind::kPostgres);
  // The run keeps a pointer to the request's token, so the request must outlive it.
  const network::RunRequest run{.timeout_secs = request.timeout_secs,
                             .progress = request.progress,
                             .time_zone = request.time_zone,
                             .cancel = &request.cancel};
  network::RunOutcome outcome =
      network::run_text(sql, EngineKind::kPostgres, run, provider.handle, &postgres::pg_run_statements);
  return SessionRunResult{.result = std::move(outcome.result), .session_time_zone = std::move(outcome.applied_zone)};
}

bool is_rights_refusal(const PostgresProvider&, const core::ServerCode& code) { return code.state == "42501"; }

}  // namespace quorvel::db

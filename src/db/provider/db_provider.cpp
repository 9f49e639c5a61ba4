/*
 * Opens the right engine for a connection record and sends each later operation to the overload
 * for the alternative held. Read-only rules that depend on the connection run before the visit, so
 * a refusal comes before any engine code. query_sql skips that check, while execute_sql and
 * execute_sql_in_session apply it to the text.
 */
#include "db/provider/db_provider.hpp"

#include "core/app_error.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sql/read_only_guard.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {

const EngineInfo& provider_engine_info(const DbProvider& provider) {
  // The explicit return type matters: without it the lambda would return a copy, and the function
  // a dangling reference. The result is valid only while `provider` keeps this alternative.
  return std::visit([](const auto& engine) -> const EngineInfo& { return engine.info; }, provider);
}

DbProvider engine_connect(const ConnectionTarget& record, const std::string& password, core::Runtime& runtime) {
  switch (record.db_type) {
    case DbType::kPostgresql: return open_postgres(record, password);
    case DbType::kMysql:
    case DbType::kMariadb: return open_mysql(record, password);
    case DbType::kOracle: return open_oracle(record, password);
    case DbType::kSqlserver: return open_sqlserver(record, password);
    case DbType::kSqlite: return open_sqlite(record, password, runtime);
  }
  // Reached only when db_type holds none of the values listed above.
  throw core::AppError::connection("Unknown engine");
}

void check_alive(DbProvider& provider) {
  std::visit([](auto& engine) { check_alive(engine); }, provider);
}

QueryResult query_sql(LiveConnection& connection, std::string_view sql, std::uint32_t timeout_secs,
                      const core::CancelToken& cancel) {
  return std::visit([&](auto& engine) { return execute_script(engine, sql, timeout_secs, cancel); },
                    connection.provider);
}

QueryResult execute_sql(LiveConnection& connection, std::string_view sql, std::uint32_t timeout_secs,
                        const core::CancelToken& cancel) {
  // The variant's index gives the guard its engine kind, so a MariaDB connection, held as index 1,
  // is checked as MySQL.
  if (connection.read_only) check_read_only_sql(sql, engine_kind_of(connection.provider));
  return std::visit([&](auto& engine) { return execute_script(engine, sql, timeout_secs, cancel); },
                    connection.provider);
}

SessionRunResult execute_sql_in_session(LiveConnection& connection, std::string_view sql,
                                        const SessionRunRequest& request) {
  // The guard runs before the cancel check, so refused text reports the refusal even when the
  // request is already cancelled.
  if (connection.read_only) check_read_only_sql(sql, engine_kind_of(connection.provider));
  // A cancel that came before the run started stops it before it starts.
  if (request.cancel.is_cancelled()) throw core::AppError::query_cancelled();
  return std::visit([&](auto& engine) { return execute_in_session(engine, sql, request); }, connection.provider);
}

void refuse_on_read_only(const LiveConnection& connection, std::string_view activity) {
  if (connection.read_only) throw core::AppError::read_only(activity);
}

}  // namespace quorvel::db

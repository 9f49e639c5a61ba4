/*
 * Lists the locks of a server in one record shape for all engines. `list_server_locks` picks the
 * SQL by the server's own engine type, runs it through `monitor_query` and has `locks_from_result`
 * map the columns by name. The column aliases in the statements are therefore a contract with that
 * mapping: renaming one there loses the field here. A refusal for missing rights gives a shorter
 * Oracle query or an empty list, while other failures of the first query go to the caller.
 */
#include "db/monitoring/server_locks.hpp"

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/server_refusal.hpp"

namespace quorvel::db::monitoring {
// Chosen by `DbType` rather than `EngineKind`, because MySQL and MariaDB share a kind but keep
// their lock tables in different schemas. Both still give `thread_id`, `wait_thread_id` and
// `lock_status`, which the common kMySql branch reads.
std::string_view lock_statement(DbType server) {
  switch (server) {
    // The waits are joined on the blocking side, so `wait_thread_id` is a thread waiting for this
    // lock, and a lock with two waiters gives two rows. The join through `threads` turns the
    // performance schema's thread id into the connection id that `processlist` is keyed by.
    case DbType::kMysql:
      return "SELECT dl.LOCK_TYPE AS lock_type, dl.OBJECT_SCHEMA AS db_name, dl.OBJECT_NAME AS relation, dl.LOCK_MODE "
             "AS lock_mode, dl.LOCK_STATUS AS lock_status, dl.THREAD_ID AS thread_id, wt.REQUESTING_THREAD_ID AS "
             "wait_thread_id, p.INFO AS query_text FROM performance_schema.data_locks dl LEFT JOIN "
             "performance_schema.data_lock_waits wt ON dl.ENGINE_LOCK_ID = wt.BLOCKING_ENGINE_LOCK_ID AND dl.THREAD_ID "
             "= wt.BLOCKING_THREAD_ID LEFT JOIN performance_schema.threads t ON t.THREAD_ID = dl.THREAD_ID LEFT JOIN "
             "information_schema.processlist p ON p.ID = t.PROCESSLIST_ID LIMIT 500";
    // `lock_table` holds a quoted pair: "`shop`.`orders`" is split at the dot and stripped of
    // backticks into shop and orders. The status is derived from whether a wait row exists for the
    // lock.
    case DbType::kMariadb:
      // A waiting lock names the thread that blocks it; a held lock the
      // thread that waits for it (one row per waiter). Waiting locks first.
      return "SELECT l.lock_type AS lock_type, TRIM(BOTH '`' FROM SUBSTRING_INDEX(l.lock_table, '.', 1)) AS db_name, "
             "TRIM(BOTH '`' FROM SUBSTRING_INDEX(l.lock_table, '.', -1)) AS relation, l.lock_mode AS lock_mode, CASE "
             "WHEN w.requesting_trx_id IS NULL THEN 'GRANTED' ELSE 'WAITING' END AS lock_status, "
             "t.trx_mysql_thread_id AS thread_id, COALESCE(bt.trx_mysql_thread_id, wt.trx_mysql_thread_id) AS "
             "wait_thread_id, p.INFO AS query_text FROM information_schema.INNODB_LOCKS l JOIN "
             "information_schema.INNODB_TRX t ON t.trx_id = l.lock_trx_id LEFT JOIN "
             "information_schema.INNODB_LOCK_WAITS w ON w.requested_lock_id = l.lock_id LEFT JOIN "
             "information_schema.INNODB_TRX bt ON bt.trx_id = w.blocking_trx_id LEFT JOIN "
             "information_schema.INNODB_LOCK_WAITS bw ON bw.blocking_lock_id = l.lock_id LEFT JOIN "
             "information_schema.INNODB_TRX wt ON wt.trx_id = bw.requesting_trx_id LEFT JOIN "
             "information_schema.PROCESSLIST p ON p.ID = t.trx_mysql_thread_id ORDER BY w.requesting_trx_id IS NULL, "
             "t.trx_mysql_thread_id LIMIT 500";
    // False sorts before true, so waiting locks come first and survive the row cap. A waiting lock
    // may have several blockers, joined as "812,940"; a relation without a `pg_class` match shows
    // its number.
    case DbType::kPostgresql:
      return "SELECT l.locktype AS lock_type, l.database::text AS db_name, COALESCE(c.relname, l.relation::text) AS "
             "relation, l.mode AS lock_mode, l.granted, l.pid::text AS session_id, CASE WHEN l.granted THEN NULL "
             "ELSE array_to_string(pg_blocking_pids(l.pid), ',') END AS wait_session_id, act.query AS query_text "
             "FROM pg_locks l LEFT JOIN pg_class c ON c.oid = l.relation LEFT JOIN pg_stat_activity act ON act.pid = "
             "l.pid WHERE l.pid <> pg_backend_pid() ORDER BY l.granted ASC, l.pid LIMIT 500";
    // Only a TM lock carries an object id in `id1`, so the object join is limited to that type and
    // other locks have no owner or name. A lock counts as granted when it is held in some mode and
    // nothing more is requested: `lmode` 0 with `request` 6 gives 0 and sorts first.
    case DbType::kOracle:
      return "SELECT l.type AS lock_type, o.owner AS db_name, o.object_name AS relation, DECODE(l.lmode, 0, 'None', "
             "1, 'Null', 2, 'Row-S', 3, 'Row-X', 4, 'Share', 5, 'S/Row-X', 6, 'Exclusive', TO_CHAR(l.lmode) ) AS "
             "lock_mode, CASE WHEN l.request = 0 AND l.lmode > 0 THEN 1 ELSE 0 END AS granted, s.sid || ',' || "
             "s.serial# AS session_id, bs.sid || ',' || bs.serial# AS wait_session_id, sq.sql_text AS query_text FROM "
             "v$lock l JOIN v$session s ON l.sid = s.sid LEFT JOIN v$session bs ON s.blocking_session = bs.sid LEFT "
             "JOIN dba_objects o ON l.id1 = o.object_id AND l.type = 'TM' LEFT JOIN v$sql sq ON s.sql_id = sq.sql_id "
             "AND s.sql_child_number = sq.child_number WHERE s.audsid != USERENV('SESSIONID') AND l.type IN ('TM', "
             "'TX', 'UL') ORDER BY granted ASC, s.sid FETCH FIRST 500 ROWS ONLY";
    // `OBJECT_NAME` gives null when the associated id is not an object id, and the number is then
    // shown as text. Waiting requests are sorted first so that a later cut by the limit keeps
    // them.
    case DbType::kSqlserver:
      return "SELECT l.resource_type AS lock_type, DB_NAME(l.resource_database_id) AS db_name, COALESCE( "
             "OBJECT_NAME(l.resource_associated_entity_id, l.resource_database_id), "
             "CAST(l.resource_associated_entity_id AS varchar(50)) ) AS relation, l.request_mode AS lock_mode, "
             "l.request_status AS lock_status, CAST(l.request_session_id AS varchar(20)) AS session_id, "
             "CAST(l.request_session_id AS varchar(20)) AS wait_session_id, SUBSTRING(st.text, 1, 4000) AS query_text "
             "FROM sys.dm_tran_locks l LEFT JOIN sys.dm_exec_requests r ON l.request_session_id = r.session_id OUTER "
             "APPLY sys.dm_exec_sql_text(r.sql_handle) st WHERE l.request_session_id <> @@SPID AND "
             "l.request_session_id > 0 ORDER BY CASE WHEN l.request_status = 'WAIT' THEN 0 ELSE 1 END, "
             "l.request_session_id";
    case DbType::kSqlite: break;
  }
  return {};
}

// Reads just `v$lock` and `v$session`, without the object and SQL text views of the full
// statement. The NULL columns keep the same names, so `locks_from_result` reads both results
// alike; modes stay numbers here, "6" instead of "Exclusive".
std::string_view oracle_lock_fallback_statement() {
  return "SELECT l.type AS lock_type, NULL AS db_name, NULL AS relation, TO_CHAR(l.lmode) AS lock_mode, CASE WHEN "
         "l.request = 0 AND l.lmode > 0 THEN 1 ELSE 0 END AS granted, s.sid || ',' || s.serial# AS session_id, NULL "
         "AS wait_session_id, NULL AS query_text FROM v$lock l JOIN v$session s ON l.sid = s.sid WHERE s.audsid != "
         "USERENV('SESSIONID') AND l.type IN ('TM', 'TX', 'UL') ORDER BY granted ASC, s.sid FETCH FIRST 500 ROWS ONLY";
}

std::vector<ServerLock> locks_from_result(EngineKind kind, const QueryResult& result, std::uint32_t limit) {
  // Looked up once per result, not per row. No statement returns every name, PostgreSQL for one
  // has no `lock_status`, so a lookup may find nothing.
  const auto at = [&](std::string_view name) { return column_index(result.columns, name); };
  const bool thread_columns = kind == EngineKind::kMySql;
  const auto type = at("lock_type"), database = at("db_name"), relation = at("relation"), mode = at("lock_mode"),
             status = at("lock_status"), granted = at("granted"),
             session = at(thread_columns ? "thread_id" : "session_id"),
             wait = at(thread_columns ? "wait_thread_id" : "wait_session_id"), query = at("query_text");
  std::vector<ServerLock> locks;
  for (const ResultRow& row : result.rows) {
    // Applies the caller's limit, which may be below the 500 rows most statements stop at; SQL
    // Server's statement has no cap of its own. A limit of 0 would give no locks.
    if (locks.size() >= limit) break;
    ServerLock lock{.lock_type = optional_cell_text(row, type).value_or(thread_columns ? "UNKNOWN" : "unknown"),
                    .database = optional_cell_text(row, database),
                    .relation = optional_cell_text(row, relation),
                    .mode = optional_cell_text(row, mode),
                    .session_id = optional_cell_text(row, session),
                    .wait_session_id = optional_cell_text(row, wait),
                    .query = optional_cell_text(row, query)};
    const std::string status_text = cell_text(row, status);
    // Each kind reads the grant from the column its statement supplies: a status word for MySQL,
    // MariaDB and SQL Server, a truth value for PostgreSQL and Oracle.
    switch (kind) {
      case EngineKind::kMySql: lock.granted = core::equals_ignoring_ascii_case(status_text, "GRANTED"); break;
      case EngineKind::kSqlServer:
        lock.granted = core::equals_ignoring_ascii_case(status_text, "GRANT");
        // The statement fills `wait_session_id` on every row, so it is cleared on rows that are
        // not waiting.
        if (!core::equals_ignoring_ascii_case(status_text, "WAIT")) lock.wait_session_id.reset();
        break;
      case EngineKind::kPostgres:
      case EngineKind::kOracle:
      case EngineKind::kSqlite: lock.granted = cell_is_true(row, granted); break;
    }
    locks.push_back(std::move(lock));
  }
  return locks;
}

std::vector<ServerLock> list_server_locks(LiveConnection& connection, const DbServerListRequest& request) {
  // Comes first so that SQLite is refused before any statement is sent.
  const EngineKind kind = monitored_kind(connection);
  const std::uint32_t limit = effective_limit(request.limit);
  // The server as it named itself when the connection opened, whatever type
  // the connection was saved with.
  const DbType server = provider_engine_info(connection.provider).engine;
  try {
    return locks_from_result(kind, monitor_query(connection, lock_statement(server)), limit);
  } catch (const core::AppError& error) {
    // Only a rights refusal goes on below; a time-out or a syntax error is rethrown and not shown
    // as an empty list.
    if (!is_rights_refusal(connection.provider, error)) throw;
  }
  // Just Oracle has a second statement; elsewhere an account without the rights sees no locks.
  if (kind != EngineKind::kOracle) return {};
  try {
    return locks_from_result(kind, monitor_query(connection, oracle_lock_fallback_statement()), limit);
  } catch (const core::AppError&) {
    // After the fallback any `AppError` ends in an empty list, whether it is about rights or not.
    return {};
  }
}

}  // namespace quorvel::db::monitoring

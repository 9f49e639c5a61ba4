/*
 * Finds connections by id and runs DDL on them. The engine look-up prefers the live connection,
 * whose descriptor comes from the session, and turns to the store when none is open. The runner
 * needs both sources: the saved record for the time-out and the live connection for execution.
 */
#include "commands/schema_edit_frame.hpp"

#include <mutex>

#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "store/records.hpp"

namespace quorvel::commands {

db::SharedLiveConnection find_open_connection(app::AppState& state, std::string_view connection_id) {
  const std::lock_guard lock(state.connections->mutex);
  const auto found = state.connections->map.find(std::string(connection_id));
  // The shared pointer is copied while the lock is held, so the connection stays alive for the
  // caller even if it leaves the registry right afterwards.
  return found == state.connections->map.end() ? nullptr : found->second;
}

db::EngineInfo resolve_connection_engine(app::AppState& state, std::string_view connection_id) {
  if (const db::SharedLiveConnection connection = find_open_connection(state, connection_id)) {
    return db::connection_engine_info(*connection).info;
  }
  const store::ConnectionRecord record = store::store_get_connection(*state.store.current(), connection_id);
  return db::build_engine_info(record.db_type, "");
}

std::uint64_t apply_ddl_statements(app::AppState& state, std::string_view connection_id,
                                   const std::vector<std::string>& statements) {
  const std::uint32_t timeout_secs = store::store_get_connection(*state.store.current(), connection_id).timeout_secs;
  const db::SharedLiveConnection connection = db::lookup_live_connection(*state.connections, connection_id);
  std::uint64_t total = 0;
  for (const std::string& statement : statements) {
    const db::QueryResult result = db::execute_sql(*connection, statement, timeout_secs);
    // A statement that reports no row count adds nothing to the total.
    if (result.rows_affected) total += *result.rows_affected;
  }
  return total;
}

}  // namespace quorvel::commands

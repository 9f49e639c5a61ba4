/*
 * Pairs a live connection with the engine type from its saved record, checking the registry first
 * so that a closed connection fails before the store is read.
 */
#include "commands/command_connection.hpp"

#include "store/records.hpp"

namespace quorvel::commands {

CommandConnection resolve_command_connection(app::AppState& state, const std::string& connection_id) {
  db::SharedLiveConnection live = db::lookup_live_connection(*state.connections, connection_id);
  const db::DbType type = store::store_get_connection(*state.store.current(), connection_id).db_type;
  return CommandConnection{.live = std::move(live), .type = type};
}

}  // namespace quorvel::commands

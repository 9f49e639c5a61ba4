#pragma once
// The open connection a server-side command works on, with the engine type of
// its saved record: what the server monitor and the database security
// commands both start from.

#include <string>

#include "app/app_state.hpp"
#include "db/model/engine.hpp"
#include "db/provider/live_connection.hpp"

namespace quorvel::commands {

struct CommandConnection {
  db::SharedLiveConnection live{};
  db::DbType type = db::DbType::kPostgresql;
};

// The open connection of `connection_id` (the registry is locked for the
// look-up only) and its saved record's `DbType`. Throws AppError:
// NotConnected when it is not open, the store's error when the record
// cannot be read.
CommandConnection resolve_command_connection(app::AppState& state, const std::string& connection_id);

}  // namespace quorvel::commands

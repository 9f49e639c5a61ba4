#pragma once
// The frame every schema-editing command shares: which dialect a connection
// speaks (from the open connection, else from its saved record, so previews
// work on closed connections) and the runner that sends a statement list one
// statement at a time through the guarded execution, with no transaction.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "commands/statement_preview.hpp"
#include "db/model/engine.hpp"
#include "db/provider/live_connection.hpp"

namespace quorvel::commands {

// The open connection of `connection_id`, or null when it is not open; the
// registry is locked for the look-up only.
db::SharedLiveConnection find_open_connection(app::AppState& state, std::string_view connection_id);

// The engine of the connection: the open one's descriptor, else one built
// from the saved record's engine type with no version. Throws the store's
// AppError when the id is not saved.
db::EngineInfo resolve_connection_engine(app::AppState& state, std::string_view connection_id);

// Runs `statements` in order on the open connection, each alone through the
// guarded `execute_sql` with the saved record's time-out, stopping at the
// first failure, whose AppError propagates; earlier statements stay applied.
// Throws the store's error for an unsaved id and NotConnected ("Not
// connected") for a closed one, before anything is sent. Returns the total
// of affected rows.
std::uint64_t apply_ddl_statements(app::AppState& state, std::string_view connection_id,
                                   const std::vector<std::string>& statements);

}  // namespace quorvel::commands

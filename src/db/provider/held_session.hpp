#pragma once
// Work that must stay on one server session of an open connection, and the
// server ids of every session the connection's pool holds: together they let
// an action on another session tell the program's own sessions apart.

#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "db/model/engine_session.hpp"

namespace quorvel::db {

struct LiveConnection;

// Calls `work` once on one session of `connection` held for the whole call
// (the engine's `with_engine_session`, under the connection's own time-out;
// `cancel` interrupts the statement in flight). Throws AppError.
void with_held_session(LiveConnection& connection, const core::CancelToken& cancel, const EngineSessionWork& work);

// The server ids of the sessions `connection`'s pool has open now, idle and
// lent (PostgreSQL backend process ids, MySQL and MariaDB connection ids as
// decimal texts); empty for the engines whose driver gives none. Sends
// nothing; never throws.
std::vector<std::string> pool_session_ids(const LiveConnection& connection);

}  // namespace quorvel::db

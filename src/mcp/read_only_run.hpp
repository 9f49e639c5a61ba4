#pragma once
// One statement of an outside assistant, run so that it cannot change the
// database or the shared session: one statement only, no session changes,
// the read-only guard, and a transaction opened read-only where the engine
// can, always rolled back.

#include <cstddef>
#include <string_view>

#include "core/cancel.hpp"
#include "db/model/engine_profile.hpp"
#include "db/model/query_result.hpp"
#include "db/provider/live_connection.hpp"

namespace quorvel::mcp {

// Throws AppError ReadOnly when any statement of `sql`, as `engine` reads
// it, changes the session (USE, SET, ...) or could write. Sends nothing.
void refuse_writes(std::string_view sql, db::EngineKind engine);

// True when `sql` holds more than one statement as `engine` reads it.
bool holds_several_statements(std::string_view sql, db::EngineKind engine);

// Throws AppError ReadOnly before anything is sent when `sql` is more than
// one statement as `engine` reads it, changes the session or could write
// (the write refused first).
void refuse_unless_single_read(std::string_view sql, db::EngineKind engine);

// Runs `sql` (after refuse_unless_single_read) keeping its first
// `max_rows` rows; `truncated` tells that more existed. Throws AppError.
db::QueryResult run_read_only_statement(db::LiveConnection& connection, std::string_view sql, std::size_t max_rows,
                                        const core::CancelToken& cancel);

}  // namespace quorvel::mcp

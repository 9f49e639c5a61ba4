#pragma once
// The read-only guard: keeps SQL text that could change data, or reach
// outside the database, from being sent on a read-only connection. Coarse on
// purpose: it refuses on the first suspicious word and never tries to prove
// a statement harmless.

#include <optional>
#include <string_view>

#include "db/model/engine_profile.hpp"

namespace quorvel::db {

// Throws AppError ReadOnly with the refusal sentence naming what was found;
// returns when the text may run. Pure: the caller decides whether the
// connection is read-only. The text is read the way every engine reads it;
// `engine`, the one that will run it, adds its splitter's statements to
// those whose first word is checked (none: the text is not bound for an
// engine, and only the dialect-free cut is checked).
void check_read_only_sql(std::string_view sql, std::optional<EngineKind> engine = std::nullopt);

// The narrower check that a read-only PostgreSQL or MySQL session applies
// to every text it runs, the back end's own reads included: refuses the
// statements that would end its read-only transaction or switch the session
// back to read-write, those the server runs even in a read-only transaction,
// and the side-effect functions of `check_read_only_sql`. Throws AppError
// ReadOnly. `engine` as for check_read_only_sql.
void check_read_only_session_sql(std::string_view sql, std::optional<EngineKind> engine = std::nullopt);

}  // namespace quorvel::db

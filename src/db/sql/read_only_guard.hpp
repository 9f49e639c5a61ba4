#pragma once
// The read-only guard: keeps SQL text that could change data, or reach
// outside the database, from being sent on a read-only connection. Coarse on
// purpose: it refuses on the first suspicious word and never tries to prove
// a statement harmless.

#include <string_view>

namespace quorvel::db {

// Throws AppError ReadOnly with the refusal sentence naming what was found;
// returns when the text may run. Pure: the caller decides whether the
// connection is read-only.
void check_read_only_sql(std::string_view sql);

// The narrower check that a read-only PostgreSQL or MySQL session applies
// to every text it runs, the back end's own reads included: refuses the
// statements that would end its read-only transaction or switch the session
// back to read-write, those the server runs even in a read-only transaction,
// and the side-effect functions of `check_read_only_sql`. Throws AppError
// ReadOnly.
void check_read_only_session_sql(std::string_view sql);

}  // namespace quorvel::db

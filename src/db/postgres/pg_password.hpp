#pragma once
// The form a PostgreSQL password travels in when the back end sets one: the
// verifier libpq computes under the server's own `password_encryption`, so
// no statement (and no server log line of a failing one) carries the clear
// password.

#include <string>
#include <string_view>

#include "db/postgres/pg_executor.hpp"

namespace quorvel::db::postgres {

// The verifier of `password` for role `role` (SCRAM-SHA-256 or MD5, as the
// server is set to store them), computed on a pooled connection. Throws
// AppError (Query with libpq's text when it cannot be computed).
std::string pg_password_verifier(const PgHandle& handle, std::string_view role, std::string_view password);

}  // namespace quorvel::db::postgres

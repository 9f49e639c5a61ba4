#pragma once
// Who the connection is logged in as on the server, and whether that account
// holds the right to manage principals (not merely to read their catalog).

#include "db/model/engine.hpp"
#include "db/security/security_records.hpp"

namespace quorvel::db {
struct LiveConnection;
}

namespace quorvel::db::security {

// The current account (10 s), then the engine's test of the right to manage
// principals; a failing test means no right. Throws AppError: the SQLite
// refusal, a failing current-account query.
DbSecurityContext read_security_context(LiveConnection& connection, DbType type);

}  // namespace quorvel::db::security

#pragma once
// One principal's flags, limits, TLS requirements, expiry, memberships and
// grants, read from the engine's catalogs; each engine fills its own fields.

#include <optional>
#include <string>
#include <string_view>

#include "db/model/engine.hpp"
#include "db/security/security_records.hpp"

namespace quorvel::db {
struct LiveConnection;
}

namespace quorvel::db::security {

// The details of `name` (MySQL and MariaDB: at `host`, none meaning "%"; on
// MariaDB an empty host names a role). Throws AppError (Query): the SQLite
// refusal, the name and host checks, "Principal not found: {}" (MySQL
// "Principal not found: {}@{}"), "Insufficient privileges to view other
// users", a failing details or grant query. Membership, DBA and owner
// queries that fail give an empty list or false instead.
DbPrincipalDetails read_principal_details(LiveConnection& connection, DbType type, std::string_view name,
                                          const std::optional<std::string>& host);

}  // namespace quorvel::db::security

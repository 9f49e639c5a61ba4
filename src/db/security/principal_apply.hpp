#pragma once
// Runs a principal statement list on an open connection, one statement at a
// time through the guarded execution, in no transaction, and keeps every
// password out of what comes back.

#include <string>
#include <vector>

#include "db/security/principal_statements.hpp"

namespace quorvel::db {
struct LiveConnection;
}

namespace quorvel::db::security {

inline constexpr std::uint32_t kPrincipalStatementTimeoutSecs = 30;

// Runs each statement's running form in order (30 s each) and returns the
// shown forms. Throws AppError: Query "No statements to apply" for an empty
// list; the read-only refusal as it is; a server's refusal as "Statement k
// of n failed ..." quoting the statement's shown form, its text holding no
// password. Statements before the failing one stay applied.
std::vector<std::string> apply_principal_statements(LiveConnection& connection,
                                                    const std::vector<PrincipalStatement>& statements);

}  // namespace quorvel::db::security

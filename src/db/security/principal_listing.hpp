#pragma once
// The principals of the server behind an open connection, one reader per
// engine, with the fallbacks for accounts that may not read the catalog:
// MySQL and SQL Server then list the connected account alone.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/model/engine.hpp"
#include "db/model/query_result.hpp"
#include "db/security/security_records.hpp"

namespace quorvel::db {
struct LiveConnection;
}

namespace quorvel::db::security {

// The principals of the connection's server in the catalog's order. Throws
// AppError: the SQLite refusal, a failing catalog statement, "Could not
// parse CURRENT_USER(): {}".
std::vector<DbPrincipal> list_db_principals(LiveConnection& connection, DbType type);

// The PostgreSQL listing (pg_roles without pg_ and rds_ roles).
std::vector<DbPrincipal> list_postgres_principals(LiveConnection& connection);

// The listing statement of MySQL (account form, roles are accounts without
// an authentication string) or MariaDB (roles from `is_role`).
std::string mysql_listing_statement(DbType type);
// The principals of a MySQL or MariaDB listing result.
std::vector<DbPrincipal> mysql_principals_from_result(const QueryResult& result, DbType type);

// The upper-cased grantees of the DBA role, from dba_role_privs or, when
// that is closed, all_role_privs; empty when neither can be read.
std::set<std::string> oracle_dba_grantees(LiveConnection& connection);

// Oracle's own accounts (SYS, SYSTEM, XDB, ... and APEX_*, FLOWS_*).
bool is_oracle_maintained_user(std::string_view name);

}  // namespace quorvel::db::security

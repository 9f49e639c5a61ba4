/*
 * Lists the principals of a connection as DbPrincipal records, with one query and one mapping per
 * engine. Accounts and roles that belong to the server itself are filtered out, partly in the SQL
 * and partly on the rows that come back. On MySQL, MariaDB and SQL Server a refusal for lack of
 * rights is answered with the connected account alone, so an ordinary user still gets a list. The
 * mappings find columns by alias, so each query and the code that reads its result must be changed
 * together.
 */
#include "db/security/principal_listing.hpp"

#include <array>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/server_refusal.hpp"
#include "db/security/security_frame.hpp"

namespace quorvel::db::security {
namespace {

// An underscore in LIKE matches any character, so it is escaped to mean itself: pg_monitor is
// hidden while pgadmin stays. The doubled backslash is C++ spelling, and the server receives a
// single one.
constexpr std::string_view kPostgresListing =
    "SELECT rolname AS name,\n"
    "rolcanlogin AS can_login,\n"
    "rolsuper AS is_superuser,\n"
    "rolcreaterole AS can_create_role\n"
    "FROM pg_roles\n"
    "WHERE rolname NOT LIKE 'pg\\_%'\n"
    "AND rolname NOT LIKE 'rds\\_%'\n"
    "ORDER BY rolname";

constexpr std::string_view kOracleUsers =
    "SELECT username AS name,\n"
    "account_status,\n"
    "default_tablespace\n"
    "FROM all_users\n"
    "ORDER BY username";

// IS_ROLEMEMBER may return NULL, which is not equal to 1, so such a principal falls to ELSE 0.
// Types C and K are users mapped to certificates and asymmetric keys.
constexpr std::string_view kSqlServerListing =
    "SELECT\n"
    "dp.name,\n"
    "dp.type,\n"
    "dp.type_desc,\n"
    "CASE WHEN dp.type IN ('S', 'U', 'G', 'E', 'X') THEN 1 ELSE 0 END AS can_login,\n"
    "CASE\n"
    "WHEN dp.name = 'dbo' THEN 1\n"
    "WHEN IS_ROLEMEMBER('db_owner', dp.name) = 1 THEN 1\n"
    "ELSE 0\n"
    "END AS is_superuser\n"
    "FROM sys.database_principals dp\n"
    "WHERE dp.type NOT IN ('C', 'K')\n"
    "AND dp.name NOT IN ('guest', 'INFORMATION_SCHEMA', 'sys', 'public')\n"
    "AND dp.name NOT LIKE '##%'\n"
    "ORDER BY dp.name";

// Entries must be in upper case, since is_oracle_maintained_user compares them with an upper-cased
// name. The size must follow the list: too small does not compile, too large leaves empty entries
// that would match an empty name.
constexpr std::array<std::string_view, 30> kOracleMaintainedUsers = {
    "SYS",          "SYSTEM",     "OUTLN",         "DIP",        "ORACLE_OCM",   "APPQOSSYS",
    "DBSNMP",       "CTXSYS",     "DVSYS",         "LBACSYS",    "MDSYS",        "OLAPSYS",
    "ORDDATA",      "ORDSYS",     "SI_INFORMTN_SCHEMA", "WMSYS", "XDB",          "APEX_PUBLIC_USER",
    "FLOWS_FILES",  "MDDATA",     "SPATIAL_CSW_ADMIN_USR", "SPATIAL_WFS_ADMIN_USR", "GSMADMIN_INTERNAL",
    "GSMCATUSER",   "GSMUSER",    "SYSBACKUP",     "SYSDG",      "SYSKM",        "SYSRAC",
    "AUDSYS"};

// The connected account alone, for a MySQL account that may not read
// mysql.user.
std::vector<DbPrincipal> mysql_own_account(LiveConnection& connection) {
  const std::string text = mysql_current_user(connection);
  const std::optional<MySqlAccount> account = parse_mysql_account(text);
  // An account text that cannot be split into user and host is reported with that text, instead of
  // giving a record with made-up parts.
  if (!account) throw core::AppError::query("Could not parse CURRENT_USER(): " + text);
  return {DbPrincipal{.name = account->user, .host = account->host, .kind = PrincipalKind::kUser,
                      .can_login = true, .is_superuser = false}};
}

// The statement and the mapping must get the same type, because only the MariaDB statement selects
// is_role and only the MariaDB mapping relies on it.
std::vector<DbPrincipal> list_mysql_principals(LiveConnection& connection, DbType type) {
  QueryResult result;
  try {
    result = query_sql(connection, mysql_listing_statement(type), kCatalogTimeoutSecs);
  } catch (const core::AppError& error) {
    // Errors other than missing rights are passed on, so a timeout cannot pass for a server with a
    // single account.
    if (!is_rights_refusal(connection.provider, error)) throw;
    return mysql_own_account(connection);
  }
  return mysql_principals_from_result(result, type);
}

std::vector<DbPrincipal> list_oracle_principals(LiveConnection& connection) {
  const QueryResult users = query_sql(connection, kOracleUsers, kCatalogTimeoutSecs);
  // The DBA holders are read once, before the loop, so there is no query per user. If that read
  // fails the set is empty, and the users are still listed, none of them as superuser.
  const std::set<std::string> dba = oracle_dba_grantees(connection);
  const auto name_at = find_result_column(users, "name");
  const auto status_at = find_result_column(users, "account_status");
  std::vector<DbPrincipal> principals;
  for (const ResultRow& row : users.rows) {
    std::string name = cell_text(row, name_at);
    if (name.empty() || is_oracle_maintained_user(name)) continue;
    const bool open = core::equals_ignoring_ascii_case(cell_text(row, status_at), "OPEN");
    // This lookup has to come before the record is built, because the name is moved into it. Both
    // sides are upper-cased, so the set and the lookup agree.
    const bool is_dba = dba.contains(core::ascii_upper(name));
    principals.push_back(DbPrincipal{.name = std::move(name), .host = std::nullopt, .kind = PrincipalKind::kUser,
                                     .can_login = open, .is_superuser = is_dba});
  }
  return principals;
}

// A second filter over the rows, working without regard to case whatever the database's collation:
// Guest becomes GUEST and is hidden. It also removes dbo, which the query lets through.
bool is_hidden_sqlserver_name(std::string_view name) {
  const std::string upper = core::ascii_upper(name);
  if (upper == "SYS" || upper == "DBO" || upper == "GUEST" || upper == "PUBLIC" || upper == "INFORMATION_SCHEMA") {
    return true;
  }
  return name.size() >= 2 && name.starts_with("##");
}

std::vector<DbPrincipal> list_sqlserver_principals(LiveConnection& connection) {
  QueryResult result;
  try {
    result = query_sql(connection, kSqlServerListing, kCatalogTimeoutSecs);
  } catch (const core::AppError& error) {
    // Without rights to the catalog the answer is the current user alone, taken as able to log in
    // because it is connected, and not as superuser because that was not checked.
    if (!is_rights_refusal(connection.provider, error)) throw;
    return {DbPrincipal{.name = sqlserver_current_user(connection), .host = std::nullopt,
                        .kind = PrincipalKind::kUser, .can_login = true, .is_superuser = false}};
  }
  const auto name_at = find_result_column(result, "name");
  const auto type_at = find_result_column(result, "type");
  const auto login_at = find_result_column(result, "can_login");
  const auto super_at = find_result_column(result, "is_superuser");
  std::vector<DbPrincipal> principals;
  for (const ResultRow& row : result.rows) {
    std::string name = cell_text(row, name_at);
    if (name.empty() || is_hidden_sqlserver_name(name)) continue;
    const std::string type = cell_text(row, type_at);
    principals.push_back(DbPrincipal{
        .name = std::move(name),
        .host = std::nullopt,
        .kind = sqlserver_type_is_role(type) ? PrincipalKind::kRole : PrincipalKind::kUser,
        .can_login = login_at ? cell_as_bool(row, login_at) : sqlserver_type_can_login(type),
        .is_superuser = cell_as_bool(row, super_at)});
  }
  return principals;
}

}  // namespace

// A role that can log in is reported as a user and one that cannot as a role, since PostgreSQL
// itself draws no other line between them. Rows without a name are skipped.
std::vector<DbPrincipal> list_postgres_principals(LiveConnection& connection) {
  const QueryResult result = query_sql(connection, kPostgresListing, kCatalogTimeoutSecs);
  const auto name_at = find_result_column(result, "name");
  const auto login_at = find_result_column(result, "can_login");
  const auto super_at = find_result_column(result, "is_superuser");
  std::vector<DbPrincipal> principals;
  for (const ResultRow& row : result.rows) {
    std::string name = cell_text(row, name_at);
    if (name.empty()) continue;
    const bool can_login = cell_bool_value(row, login_at);
    principals.push_back(DbPrincipal{.name = std::move(name), .host = std::nullopt,
                                     .kind = can_login ? PrincipalKind::kUser : PrincipalKind::kRole,
                                     .can_login = can_login, .is_superuser = cell_bool_value(row, super_at)});
  }
  return principals;
}

// The aliases name, host, super_priv, has_auth and is_role are what mysql_principals_from_result
// looks for. The LIKE filter hides accounts such as mysql.sys, and its dot is an ordinary
// character, so mysqladmin stays listed.
std::string mysql_listing_statement(DbType type) {
  // MariaDB marks its roles itself; an account without an authentication
  // string there may still sign in (unix_socket), so it is a user.
  const std::string_view role_column = type == DbType::kMariadb ? "is_role AS is_role,\n" : "";
  return std::string("SELECT User AS name,\nHost AS host,\nSuper_priv AS super_priv,\n") + std::string(role_column) +
         "IF(\nauthentication_string IS NOT NULL AND authentication_string <> '',\n1, 0\n) AS has_auth\n"
         "FROM mysql.user\nWHERE User NOT LIKE 'mysql.%'\nORDER BY User, Host";
}

// Makes one record per row, so a user with two hosts appears twice. Rows with an empty user, which
// are MySQL's anonymous accounts, are skipped.
std::vector<DbPrincipal> mysql_principals_from_result(const QueryResult& result, DbType type) {
  const auto name_at = find_result_column(result, "name");
  const auto host_at = find_result_column(result, "host");
  const auto super_at = find_result_column(result, "super_priv");
  const auto auth_at = find_result_column(result, "has_auth");
  const auto role_at = find_result_column(result, "is_role");
  std::vector<DbPrincipal> principals;
  for (const ResultRow& row : result.rows) {
    std::string name = cell_text(row, name_at);
    if (name.empty()) continue;
    bool is_role = false;
    // Take a row whose has_auth is 0: on MySQL it becomes a role that cannot log in, while on
    // MariaDB has_auth is ignored and is_role decides alone.
    if (type == DbType::kMariadb) {
      is_role = cell_is_yes(row, role_at);
    } else {
      is_role = auth_at && cell_text(row, auth_at) != "1";
    }
    principals.push_back(DbPrincipal{.name = std::move(name),
                                     .host = host_at ? std::optional(cell_text(row, host_at)) : std::nullopt,
                                     .kind = is_role ? PrincipalKind::kRole : PrincipalKind::kUser,
                                     .can_login = !is_role,
                                     .is_superuser = cell_is_yes(row, super_at)});
  }
  return principals;
}

// Returns upper-cased names, so callers must upper-case a name before looking it up. The set can
// hold roles as well as users, because DBA can be granted to either.
std::set<std::string> oracle_dba_grantees(LiveConnection& connection) {
  std::set<std::string> grantees;
  QueryResult result;
  try {
    result = query_dictionary_with_fallback(connection, "SELECT grantee FROM dba_role_privs WHERE granted_role = 'DBA'",
                                            "SELECT grantee FROM all_role_privs WHERE granted_role = 'DBA'",
                                            kCatalogTimeoutSecs);
  } catch (const core::AppError&) {
    // A failed read gives an empty set, which callers cannot tell from a database where no grantee
    // was found.
    return grantees;
  }
  const auto grantee_at = find_result_column(result, "grantee");
  for (const ResultRow& row : result.rows) grantees.insert(core::ascii_upper(cell_text(row, grantee_at)));
  return grantees;
}

bool is_oracle_maintained_user(std::string_view name) {
  const std::string upper = core::ascii_upper(name);
  for (const std::string_view maintained : kOracleMaintainedUsers) {
    if (upper == maintained) return true;
  }
  // The prefixes catch names that the fixed list does not spell out. They cover every name that
  // begins so, which means a user called APEX_APP is left out of the listing too.
  return upper.starts_with("APEX_") || upper.starts_with("FLOWS_");
}

// The type must match the engine behind the connection, since it alone chooses the catalog
// queries. SQLite is refused first, so the empty list at the end is not its answer.
std::vector<DbPrincipal> list_db_principals(LiveConnection& connection, DbType type) {
  refuse_sqlite_reader(type);
  switch (type) {
    case DbType::kPostgresql: return list_postgres_principals(connection);
    case DbType::kMysql:
    case DbType::kMariadb: return list_mysql_principals(connection, type);
    case DbType::kOracle: return list_oracle_principals(connection);
    case DbType::kSqlserver: return list_sqlserver_principals(connection);
    case DbType::kSqlite: break;
  }
  return {};
}

}  // namespace quorvel::db::security

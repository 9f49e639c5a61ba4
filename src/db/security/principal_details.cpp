/*
 * Reads one principal from the engine's catalogs and gathers it into a DbPrincipalDetails. The
 * entry point picks a reader by engine, and each reader follows the same path: check the name,
 * escape it, fetch the main row, fill the identity and options from it, then run further queries
 * for grants and memberships. A missing main row ends the read with an error, and a failing grant
 * query does too, while memberships and the superuser checks with queries of their own are
 * optional extras. Columns are looked up by alias, so the aliases in the SQL and the names in the
 * lookups must change together.
 */
#include "db/security/principal_details.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/server_refusal.hpp"
#include "db/security/grant_definitions.hpp"
#include "db/security/grant_listing.hpp"
#include "db/security/principal_names.hpp"
#include "db/security/security_frame.hpp"

namespace quorvel::db::security {
namespace {

// The `role_name` texts of a membership result, in row order.
std::vector<std::string> roles_of(const QueryResult& result) {
  // The query must name its column role_name; under another alias the list comes back empty
  // without an error.
  const auto role_at = find_result_column(result, "role_name");
  if (!role_at) return {};
  std::vector<std::string> roles;
  for (const ResultRow& row : result.rows) roles.push_back(cell_text(row, role_at));
  return roles;
}

// The roles of a membership query; empty when it fails.
std::vector<std::string> role_names(LiveConnection& connection, const std::string& sql) {
  // Memberships are extra detail, so a refused or failed query must not cost the caller the rest
  // of the principal. Only AppError is absorbed; other exceptions pass through.
  try {
    return roles_of(query_sql(connection, sql, kCatalogTimeoutSecs));
  } catch (const core::AppError&) {
    return {};
  }
}

// Users and roles share pg_roles, so one query serves both and rolcanlogin alone decides which
// kind is reported. The name is compared exactly, in the case the caller gave.
DbPrincipalDetails postgres_details(LiveConnection& connection, std::string_view name) {
  validate_principal_name(name);
  const std::string literal = escape_sql_literal(name);
  const QueryResult result = query_sql(
      connection,
      fmt::format("SELECT rolname AS name, rolcanlogin AS can_login, rolsuper AS is_superuser, rolcreatedb AS "
                  "can_create_db, rolcreaterole AS can_create_role, rolreplication AS can_replicate, rolconnlimit "
                  "AS connection_limit, rolvaliduntil AS valid_until FROM pg_roles WHERE rolname = '{}' LIMIT 1",
                  literal),
      kCatalogTimeoutSecs);
  if (result.rows.empty()) throw core::AppError::query(fmt::format("Principal not found: {}", name));
  const ResultRow& row = result.rows.front();
  // A column absent from the result gives no value instead of false, which keeps "not known" apart
  // from "not allowed" in the options.
  const auto flag = [&](std::string_view column) -> std::optional<bool> {
    const auto at = find_result_column(result, column);
    if (!at) return std::nullopt;
    return cell_bool_value(row, at);
  };
  const bool can_login = cell_bool_value(row, find_result_column(result, "can_login"));
  DbPrincipalDetails details;
  details.principal = DbPrincipal{.name = std::string(name), .host = std::nullopt,
                                  .kind = can_login ? PrincipalKind::kUser : PrincipalKind::kRole,
                                  .can_login = can_login,
                                  .is_superuser = cell_bool_value(row, find_result_column(result, "is_superuser"))};
  details.options.can_create_db = flag("can_create_db");
  details.options.can_create_role = flag("can_create_role");
  details.options.can_replicate = flag("can_replicate");
  // PostgreSQL stores -1 for a role without a connection limit, so a negative number is a normal
  // value here.
  details.options.connection_limit = cell_as_int32(row, find_result_column(result, "connection_limit"));
  details.options.valid_until = nonempty_cell_text(row, find_result_column(result, "valid_until"));
  // This read is not guarded: if it fails, the whole call fails, so a caller never takes an unread
  // grant list for an empty one.
  details.options.grants = split_grant_privileges(read_postgres_grants(connection, name));
  // In pg_auth_members roleid is the granted role and member is the one that received it. After
  // GRANT readers TO ann, asking for ann returns readers. Roles inherited through readers are not
  // followed.
  details.options.member_of_roles = role_names(
      connection, fmt::format("SELECT r.rolname AS role_name FROM pg_auth_members m JOIN pg_roles r ON m.roleid = "
                              "r.oid JOIN pg_roles u ON m.member = u.oid WHERE u.rolname = '{}' ORDER BY r.rolname",
                              literal));
  return details;
}

// An account is the pair of name and host, so ann at % and ann at localhost are different
// principals with their own rows. A server that refuses to show mysql.user leads to a reduced
// answer, and only for the connected account itself.
DbPrincipalDetails mysql_details(LiveConnection& connection, DbType type, std::string_view name,
                                 const std::optional<std::string>& requested_host) {
  validate_principal_name(name);
  const bool mariadb_role = names_mariadb_role(type, requested_host);
  // A MariaDB role is stored with an empty host, so the empty string is what the WHERE clause must
  // match, and the host check is skipped for it. For other principals a missing host becomes %.
  const std::string host = mariadb_role ? std::string() : requested_host.value_or("%");
  if (!mariadb_role) validate_principal_host(host);
  const std::string user_literal = escape_mysql_literal(name);
  const std::string host_literal = escape_mysql_literal(host);
  QueryResult result;
  try {
    // The first placeholder in the column list adds is_role on MariaDB alone, since MySQL's
    // mysql.user has no such column and the query would fail there. The authentication string
    // itself is not fetched, only whether there is one.
    result = query_sql(
        connection,
        fmt::format("SELECT User AS name, Host AS host, Super_priv AS super_priv, plugin, max_connections, "
                    "max_questions, max_updates, max_user_connections, ssl_type, ssl_cipher, x509_issuer, "
                    "x509_subject, {}IF(authentication_string IS NOT NULL AND authentication_string <> '', 1, 0) AS "
                    "has_auth FROM mysql.user WHERE User = '{}' AND Host = '{}' LIMIT 1",
                    type == DbType::kMariadb ? "is_role, " : "", user_literal, host_literal),
        kCatalogTimeoutSecs);
  } catch (const core::AppError& error) {
    // Only a refusal for lack of rights leads to the fallback. Other errors, such as a lost
    // connection, are passed on unchanged.
    if (!is_rights_refusal(connection.provider, error)) throw;
    const std::optional<MySqlAccount> own = parse_mysql_account(mysql_current_user(connection));
    // CURRENT_USER() names the account the server matched, and both parts must be equal. A session
    // running as ann at localhost that asks for ann at % is refused, because that is another
    // account.
    if (!own || own->user != name || own->host != host) {
      throw core::AppError::query("Insufficient privileges to view other users");
    }
    // The catalog row is out of reach here, so plugin, limits and TLS settings stay unset, and
    // is_superuser is false because it could not be read. The grants are the one option filled in.
    DbPrincipalDetails details;
    details.principal = DbPrincipal{.name = std::string(name), .host = host, .kind = PrincipalKind::kUser,
                                    .can_login = true, .is_superuser = false};
    details.options.grants = mysql_grants_to_definitions(read_mysql_grants(connection, type, name, host));
    return details;
  }
  if (result.rows.empty()) throw core::AppError::query(fmt::format("Principal not found: {}@{}", name, host));
  const ResultRow& row = result.rows.front();
  const auto column = [&](std::string_view name_of) { return find_result_column(result, name_of); };
  bool is_role = false;
  // MariaDB marks roles in a column of its own. On MySQL the sign is has_auth: a row with 0 is
  // taken for a role, and if the column is missing the principal counts as a user.
  if (type == DbType::kMariadb) {
    is_role = cell_is_yes(row, column("is_role"));
  } else {
    is_role = column("has_auth") && cell_text(row, column("has_auth")) != "1";
  }
  DbPrincipalDetails details;
  details.principal = DbPrincipal{.name = std::string(name), .host = host,
                                  .kind = is_role ? PrincipalKind::kRole : PrincipalKind::kUser,
                                  .can_login = !is_role, .is_superuser = cell_is_yes(row, column("super_priv"))};
  details.options.plugin = nonempty_cell_text(row, column("plugin"));
  details.options.max_connections = cell_as_count(row, column("max_connections"));
  details.options.max_questions = cell_as_count(row, column("max_questions"));
  details.options.max_updates = cell_as_count(row, column("max_updates"));
  details.options.max_user_connections = cell_as_count(row, column("max_user_connections"));
  details.options.ssl_type = nonempty_cell_text(row, column("ssl_type"));
  details.options.ssl_cipher = nonempty_cell_text(row, column("ssl_cipher"));
  details.options.ssl_issuer = nonempty_cell_text(row, column("x509_issuer"));
  details.options.ssl_subject = nonempty_cell_text(row, column("x509_subject"));
  details.options.grants = mysql_grants_to_definitions(read_mysql_grants(connection, type, name, requested_host));
  if (type == DbType::kMariadb) {
    // MariaDB keeps role memberships in its own table; MySQL's are not read.
    details.options.member_of_roles = role_names(
        connection, fmt::format("SELECT Role AS role_name FROM mysql.roles_mapping WHERE User = '{}' AND Host = "
                                "'{}' ORDER BY Role",
                                user_literal, host_literal));
  }
  return details;
}

// Only users are looked up here, so the kind is fixed, and a role's name ends in the not-found
// error. The name must be given in its stored case, which Oracle makes upper case for names
// created without quotes.
DbPrincipalDetails oracle_details(LiveConnection& connection, std::string_view name) {
  validate_principal_name(name);
  const std::string literal = escape_sql_literal(name);
  const QueryResult result = query_sql(
      connection,
      fmt::format("SELECT username AS name, account_status, default_tablespace, created, expiry_date, profile, "
                  "authentication_type FROM all_users WHERE username = '{}' AND ROWNUM = 1",
                  literal),
      kCatalogTimeoutSecs);
  if (result.rows.empty()) throw core::AppError::query(fmt::format("Principal not found: {}", name));
  const ResultRow& row = result.rows.front();
  // Only a direct grant of DBA counts, because the query looks for rows whose grantee is this very
  // name. A user who holds DBA through another role is reported as false.
  bool is_dba = false;
  try {
    is_dba = !query_dictionary_with_fallback(
                  connection,
                  fmt::format("SELECT 1 AS is_dba FROM dba_role_privs WHERE grantee = '{}' AND granted_role = 'DBA' "
                              "AND ROWNUM = 1",
                              literal),
                  fmt::format("SELECT 1 AS is_dba FROM all_role_privs WHERE grantee = '{}' AND granted_role = 'DBA' "
                              "AND ROWNUM = 1",
                              literal),
                  kCatalogTimeoutSecs)
                  .rows.empty();
  } catch (const core::AppError&) {
    is_dba = false;
  }
  DbPrincipalDetails details;
  details.principal = DbPrincipal{
      .name = std::string(name), .host = std::nullopt, .kind = PrincipalKind::kUser,
      .can_login = core::equals_ignoring_ascii_case(cell_text(row, find_result_column(result, "account_status")), "OPEN"),
      .is_superuser = is_dba};
  details.options.plugin = nonempty_cell_text(row, find_result_column(result, "authentication_type"));
  details.options.valid_until = nonempty_cell_text(row, find_result_column(result, "expiry_date"));
  details.options.grants = split_grant_privileges(read_oracle_grants(connection, name));
  // The lookup needs a main query and a fallback, while role_names takes a single text, so the
  // same rule of failing to an empty list is repeated here.
  try {
    details.options.member_of_roles = roles_of(
        query_dictionary_with_fallback(
            connection,
            fmt::format("SELECT granted_role AS role_name FROM dba_role_privs WHERE grantee = '{}' ORDER BY granted_role",
                        literal),
            fmt::format("SELECT granted_role AS role_name FROM all_role_privs WHERE grantee = '{}' ORDER BY granted_role",
                        literal),
            kCatalogTimeoutSecs));
  } catch (const core::AppError&) {
    details.options.member_of_roles.clear();
  }
  return details;
}

// Everything here is read from the current database, so is_superuser means dbo or a member of
// db_owner there and says nothing of server-wide roles.
DbPrincipalDetails sqlserver_details(LiveConnection& connection, std::string_view name) {
  validate_principal_name(name);
  const std::string literal = escape_sql_literal(name);
  const QueryResult result = query_sql(
      connection,
      fmt::format("SELECT dp.name, dp.type, dp.type_desc, dp.authentication_type_desc, dp.create_date, "
                  "dp.modify_date, CASE WHEN dp.type IN ('S', 'U', 'G', 'E', 'X') THEN 1 ELSE 0 END AS can_login "
                  "FROM sys.database_principals dp WHERE dp.name = '{}'",
                  literal),
      kCatalogTimeoutSecs);
  if (result.rows.empty()) throw core::AppError::query(fmt::format("Principal not found: {}", name));
  const ResultRow& row = result.rows.front();
  const std::string type = cell_text(row, find_result_column(result, "type"));
  const auto login_at = find_result_column(result, "can_login");
  // dbo owns the database by definition, so it is settled by name, in whatever case, and the extra
  // query is skipped.
  bool is_owner = core::equals_ignoring_ascii_case(name, "dbo");
  if (!is_owner) {
    try {
      const QueryResult owner =
          query_sql(connection, fmt::format("SELECT IS_ROLEMEMBER('db_owner', '{}') AS is_owner", literal),
                    kCatalogTimeoutSecs);
      // IS_ROLEMEMBER yields 1, 0 or NULL, the last when the server cannot or may not tell.
      is_owner = !owner.rows.empty() && cell_as_bool(owner.rows.front(), find_result_column(owner, "is_owner"));
    } catch (const core::AppError&) {
      is_owner = false;
    }
  }
  DbPrincipalDetails details;
  details.principal = DbPrincipal{.name = std::string(name), .host = std::nullopt,
                                  .kind = sqlserver_type_is_role(type) ? PrincipalKind::kRole : PrincipalKind::kUser,
                                  .can_login = login_at ? cell_as_bool(row, login_at) : sqlserver_type_can_login(type),
                                  .is_superuser = is_owner};
  details.options.plugin = nonempty_cell_text(row, find_result_column(result, "authentication_type_desc"));
  details.options.grants = split_grant_privileges(read_sqlserver_grants(connection, name));
  details.options.member_of_roles = role_names(
      connection, fmt::format("SELECT r.name AS role_name FROM sys.database_role_members rm JOIN "
                              "sys.database_principals r ON rm.role_principal_id = r.principal_id JOIN "
                              "sys.database_principals m ON rm.member_principal_id = m.principal_id WHERE m.name = "
                              "'{}' ORDER BY r.name",
                              literal));
  return details;
}

}  // namespace

DbPrincipalDetails read_principal_details(LiveConnection& connection, DbType type, std::string_view name,
                                          const std::optional<std::string>& host) {
  // SQLite is turned away before the switch, so its case below exists only to keep the switch
  // complete. With no default label, a compiler that checks enum switches can point out a newly
  // added engine.
  refuse_sqlite_reader(type);
  switch (type) {
    case DbType::kPostgresql: return postgres_details(connection, name);
    case DbType::kMysql:
    // Only this family uses the host; the other readers are not given it.
    case DbType::kMariadb: return mysql_details(connection, type, name, host);
    case DbType::kOracle: return oracle_details(connection, name);
    case DbType::kSqlserver: return sqlserver_details(connection, name);
    case DbType::kSqlite: break;
  }
  return {};
}

}  // namespace quorvel::db::security

#include "db/security/security_context.hpp"

#include "core/app_error.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/security/security_frame.hpp"

namespace quorvel::db::security {
namespace {

// The right itself, per engine: PostgreSQL superuser or CREATEROLE,
// Oracle's CREATE USER privilege in the session, SQL Server's ALTER ANY
// USER on the current database. MySQL reads mysql.user, which only accounts
// with rights over accounts may do. Every PostgreSQL account can read
// pg_roles, so reading it proves nothing there.
bool can_manage_principals(LiveConnection& connection, DbType type) {
  try {
    switch (type) {
      case DbType::kPostgresql: {
        const QueryResult result = query_sql(
            connection, "SELECT rolsuper OR rolcreaterole AS can_manage FROM pg_roles WHERE rolname = current_user",
            kAccountTimeoutSecs);
        return !result.rows.empty() &&
               cell_bool_value(result.rows.front(), find_result_column(result, "can_manage"));
      }
      case DbType::kMysql:
      case DbType::kMariadb:
        query_sql(connection, "SELECT User FROM mysql.user LIMIT 1", kMySqlProbeTimeoutSecs);
        return true;
      case DbType::kOracle:
        return !query_sql(connection, "SELECT privilege FROM session_privs WHERE privilege = 'CREATE USER'",
                          kAccountTimeoutSecs)
                    .rows.empty();
      case DbType::kSqlserver: {
        const QueryResult result = query_sql(
            connection, "SELECT HAS_PERMS_BY_NAME(DB_NAME(), 'DATABASE', 'ALTER ANY USER') AS can_manage",
            kAccountTimeoutSecs);
        return !result.rows.empty() && cell_as_bool(result.rows.front(), find_result_column(result, "can_manage"));
      }
      case DbType::kSqlite: break;
    }
  } catch (const core::AppError&) {
    return false;
  }
  return false;
}

std::string current_user(LiveConnection& connection, DbType type) {
  switch (type) {
    case DbType::kPostgresql:
      return first_cell_text(query_sql(connection, "SELECT current_user", kAccountTimeoutSecs));
    case DbType::kMysql:
    case DbType::kMariadb: return mysql_current_user(connection);
    case DbType::kOracle: return first_cell_text(query_sql(connection, "SELECT USER FROM dual", kAccountTimeoutSecs));
    case DbType::kSqlserver: return sqlserver_current_user(connection);
    case DbType::kSqlite: break;
  }
  return {};
}

}  // namespace

DbSecurityContext read_security_context(LiveConnection& connection, DbType type) {
  refuse_sqlite_reader(type);
  std::string user = current_user(connection, type);
  return DbSecurityContext{.current_user = std::move(user),
                           .can_manage_principals = can_manage_principals(connection, type)};
}

}  // namespace quorvel::db::security

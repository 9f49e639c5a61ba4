/*
 * Builds the one statement that removes a user or role, quoted for its engine, and leaves running
 * it to others. The engines differ in whether a missing principal is an error, and that shows in
 * which statements carry IF EXISTS.
 */
#include <fmt/format.h>

#include "core/app_error.hpp"
#include "db/security/principal_names.hpp"
#include "db/security/principal_statement_text.hpp"
#include "db/security/principal_statements.hpp"
#include "db/security/security_frame.hpp"
#include "db/sql/identifiers.hpp"

namespace quorvel::db::security {

PrincipalStatement build_drop_principal_statement(DbType type, const DropPrincipalRequest& request) {
  validate_principal_name(request.name);
  const std::string name = trimmed(request.name);
  const bool role = request.kind == PrincipalKind::kRole;
  switch (type) {
    case DbType::kSqlite: break;
    // Users are roles in PostgreSQL, so the requested kind makes no difference here.
    case DbType::kPostgresql: return plain_statement(fmt::format("DROP ROLE IF EXISTS {};", quote_ansi_identifier(name)));
    case DbType::kMysql:
    case DbType::kMariadb: {
      // A MariaDB role has no host, so it must be named alone; MySQL roles go on to the form with
      // a host.
      if (role && type == DbType::kMariadb) {
        return plain_statement(fmt::format("DROP ROLE IF EXISTS {};", quote_mysql_identifier(name)));
      }
      const std::string host = trimmed(request.host.value_or("%"));
      validate_principal_host(host);
      return plain_statement(
          fmt::format("DROP {} IF EXISTS {};", role ? "ROLE" : "USER", mysql_account_name(name, host)));
    }
    case DbType::kOracle:
      if (role) return plain_statement(fmt::format("DROP ROLE {};", quote_ansi_identifier(name)));
      // CASCADE also drops every object in the user's schema; without it Oracle refuses to drop a
      // user who owns any.
      return plain_statement(fmt::format("DROP USER {} CASCADE;", quote_ansi_identifier(name)));
    case DbType::kSqlserver: {
      const std::string quoted = quote_sqlserver_identifier(name);
      if (role) return plain_statement(fmt::format("DROP ROLE {};", quoted));
      // DROP LOGIN has no IF EXISTS clause; the login is looked up instead.
      return plain_statement(fmt::format(
          "DROP USER IF EXISTS {}; IF EXISTS (SELECT 1 FROM sys.server_principals WHERE name = N'{}') DROP LOGIN {};",
          quoted, escape_sql_literal(name), quoted));
    }
  }
  throw core::AppError::query(std::string(kSqliteWriterRefusal));
}

}  // namespace quorvel::db::security

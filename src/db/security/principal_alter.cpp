/*
 * Turns a request to change a principal into an ordered list of statements for one engine, without
 * sending them. build_alter_principal_statements checks and trims the name, quotes the grantee
 * and, except for a MariaDB role, calls the engine's own function, which adds statements only for
 * what the request sets. Revokes, grants and role memberships follow in that order; SQLite is
 * refused. Passwords go in through add_secret, apart from the ordinary text of a statement. An
 * exception leaves the caller without a list, so a refused request yields no partial result.
 */
#include <fmt/format.h>

#include "core/app_error.hpp"
#include "db/security/grant_statements.hpp"
#include "db/security/principal_names.hpp"
#include "db/security/principal_statement_text.hpp"
#include "db/security/principal_statements.hpp"
#include "db/security/security_frame.hpp"
#include "db/sql/identifiers.hpp"

namespace quorvel::db::security {
namespace {

// The new password, when the request changes it to a non-blank one.
std::optional<std::string> new_password(const AlterPrincipalRequest& request) {
  // The password counts only when change_password is set; otherwise it is ignored even if filled
  // in.
  if (!request.change_password) return std::nullopt;
  // Blanks at both ends are dropped: " abc " sets abc, and a password of blanks alone changes
  // nothing.
  std::string password = trimmed(request.password.value_or(""));
  if (password.empty()) return std::nullopt;
  return password;
}

void postgres_alter(std::vector<PrincipalStatement>& out, const AlterPrincipalRequest& request,
                    const std::string& name, const PasswordEncoder& encode) {
  std::vector<StatementText> options;
  // The encoder gets the role name and the plain password, and its result is escaped as a literal.
  // The plain password is handed over as well, because the text in the statement may differ from
  // it.
  if (const auto password = new_password(request)) {
    options.push_back(StatementText()
                          .add("PASSWORD '")
                          .add_secret(escape_sql_literal(encoded_password(encode, name, *password)), *password)
                          .add("'"));
  }
  // Unset leaves the attribute as it is on the server, true gives LOGIN and false gives NOLOGIN.
  const auto flag = [&options](const std::optional<bool>& value, std::string_view word) {
    if (value) options.push_back(StatementText().add(*value ? std::string(word) : "NO" + std::string(word)));
  };
  flag(request.can_login, "LOGIN");
  flag(request.is_superuser, "SUPERUSER");
  flag(request.options.can_create_db, "CREATEDB");
  flag(request.options.can_create_role, "CREATEROLE");
  flag(request.options.can_replicate, "REPLICATION");
  // The test is for presence, not for the value, so a limit of 0 is still written.
  if (request.options.connection_limit) {
    options.push_back(StatementText().add(fmt::format("CONNECTION LIMIT {}", *request.options.connection_limit)));
  }
  // A blank date counts as unset and does not reach the server as an empty timestamp.
  if (request.options.valid_until && !trimmed(*request.options.valid_until).empty()) {
    options.push_back(
        StatementText().add(fmt::format("VALID UNTIL '{}'", escape_sql_literal(trimmed(*request.options.valid_until)))));
  }
  // With no option set there is nothing to alter, but the caller can still add revokes, grants and
  // memberships.
  if (options.empty()) return;
  out.push_back(StatementText()
                    .add("ALTER ROLE " + quote_ansi_identifier(name) + " WITH ")
                    .add(join_pieces(options))
                    .add(";")
                    .done());
}

void mysql_alter(std::vector<PrincipalStatement>& out, const AlterPrincipalRequest& request,
                 const std::string& account) {
  // The grammar of ALTER USER fixes the order: IDENTIFIED, then REQUIRE, then WITH and the limits.
  // The clauses must be pushed in that order.
  std::vector<StatementText> clauses;
  if (const auto password = new_password(request)) {
    StatementText clause;
    clause.add("IDENTIFIED");
    // The plugin is read only together with a new password; alone it changes nothing.
    const std::string plugin = trimmed(request.options.plugin.value_or(""));
    if (!plugin.empty()) clause.add(" WITH " + quote_mysql_identifier(plugin));
    // By default a backslash starts an escape in MySQL string literals, so the password has its
    // own escaping function here instead of escape_sql_literal.
    clause.add(" BY '").add_secret(escape_mysql_literal(*password), *password).add("'");
    clauses.push_back(clause);
  }
  if (const auto require =
          mysql_require_clause(request.options.ssl_type, request.options.ssl_cipher, request.options.ssl_issuer, request.options.ssl_subject)) {
    clauses.push_back(StatementText().add(*require));
  }
  const std::vector<std::string> limits = mysql_resource_limits(
      request.options.max_connections, request.options.max_questions, request.options.max_updates, request.options.max_user_connections);
  // All limits stand behind a single WITH, separated by blanks.
  if (!limits.empty()) clauses.push_back(StatementText().add(fmt::format("WITH {}", fmt::join(limits, " "))));
  if (clauses.empty()) return;
  out.push_back(StatementText().add("ALTER USER " + account + " ").add(join_pieces(clauses)).add(";").done());
}

void oracle_alter(std::vector<PrincipalStatement>& out, const AlterPrincipalRequest& request,
                  const std::string& quoted) {
  if (const auto password = new_password(request)) {
    // The password goes between double quotes without escaping, and a double quote inside it would
    // end it early, so the check has to come before the statement is built.
    check_oracle_password(*password);
    out.push_back(StatementText()
                      .add("ALTER USER " + quoted + " IDENTIFIED BY \"")
                      .add_secret(*password, *password)
                      .add("\";")
                      .done());
  }
  // Oracle expresses the login switch as an account lock: true unlocks, false locks, and unset
  // adds no statement.
  if (request.can_login) {
    out.push_back(plain_statement(
        fmt::format("ALTER USER {} ACCOUNT {};", quoted, *request.can_login ? "UNLOCK" : "LOCK")));
  }
  if (request.options.valid_until && !trimmed(*request.options.valid_until).empty()) {
    out.push_back(plain_statement(fmt::format("ALTER USER {} PASSWORD EXPIRE;", quoted)));
  }
}

// Both texts name the same principal: the lookup in sys.server_principals compares the plain name
// as a literal, while ALTER LOGIN needs the bracketed identifier.
void sqlserver_alter(std::vector<PrincipalStatement>& out, const AlterPrincipalRequest& request,
                     const std::string& name, const std::string& quoted) {
  if (const auto password = new_password(request)) {
    out.push_back(StatementText()
                      .add("ALTER LOGIN " + quoted + " WITH PASSWORD = '")
                      .add_secret(escape_sql_literal(*password), *password)
                      .add("';")
                      .done());
  }
  if (request.can_login) {
    // The dialog sends the switch for roles too, which have no login: the
    // statement touches a login only where one of that name exists.
    out.push_back(plain_statement(
        fmt::format("IF EXISTS (SELECT 1 FROM sys.server_principals WHERE name = N'{}') ALTER LOGIN {} {};",
                    escape_sql_literal(name), quoted, *request.can_login ? "ENABLE" : "DISABLE")));
  }
}

}  // namespace

std::vector<PrincipalStatement> build_alter_principal_statements(DbType type, const AlterPrincipalRequest& request,
                                                                 const PasswordEncoder& encode) {
  validate_principal_name(request.name);
  const std::string name = trimmed(request.name);
  std::vector<PrincipalStatement> out;
  // Each engine case must fill in the text before the follow-up statements below use it.
  Grantee grantee{.type = type, .text = ""};
  switch (type) {
    case DbType::kSqlite: throw core::AppError::query(std::string(kSqliteWriterRefusal));
    case DbType::kPostgresql:
      grantee.text = quote_ansi_identifier(name);
      postgres_alter(out, request, name, encode);
      break;
    case DbType::kMysql:
    case DbType::kMariadb:
      // The host is tested as it came, before a missing one becomes "%". On MariaDB an empty host
      // means a role, while a missing one means the account at "%".
      if (names_mariadb_role(type, request.host)) {
        // A MariaDB role has no password, TLS or limits of its own.
        grantee.text = quote_mysql_identifier(name);
      } else {
        const std::string host = trimmed(request.host.value_or("%"));
        validate_principal_host(host);
        grantee.text = mysql_account_name(name, host);
        mysql_alter(out, request, grantee.text);
      }
      break;
    case DbType::kOracle:
      grantee.text = quote_ansi_identifier(name);
      oracle_alter(out, request, grantee.text);
      break;
    case DbType::kSqlserver:
      grantee.text = quote_sqlserver_identifier(name);
      sqlserver_alter(out, request, name, grantee.text);
      break;
  }
  // Revokes come before grants, so a privilege named in both lists ends up granted. These
  // statements hold no password and are built as plain strings, which append_plain then adds
  // behind the engine's own changes.
  std::vector<std::string> follow_ups;
  append_revoke_statements(follow_ups, grantee, request.grants_to_revoke);
  append_grant_statements(follow_ups, grantee, request.options.grants);
  append_membership_statements(follow_ups, grantee, request.options.member_of_roles);
  append_plain(out, follow_ups);
  // A request that changes nothing gives an empty list, which apply_principal_statements refuses
  // to run.
  return out;
}

}  // namespace quorvel::db::security

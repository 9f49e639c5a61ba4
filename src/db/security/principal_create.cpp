/*
 * Turns a request for a new login, user or role into the ordered SQL of one engine, without
 * running anything. The entry point checks and trims the name, settles the quoted grantee text,
 * adds the creating statement or statements, then appends grants and memberships aimed at that
 * same text. Passwords enter a statement through add_secret, apart from its ordinary text. The
 * order of the list matters, because the later statements name a principal that the first ones
 * create.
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

// The trimmed password of a login, or the engine's refusal.
std::string required_password(const CreatePrincipalRequest& request, std::string_view refusal) {
  // Blanks around the password are dropped, so " abc " becomes "abc", and a password of blanks
  // alone is refused like a missing one.
  const std::string password = trimmed(request.password.value_or(""));
  if (password.empty()) throw core::AppError::query(std::string(refusal));
  return password;
}

// PostgreSQL has one kind of principal, so users and roles both become CREATE ROLE and differ in
// LOGIN or NOLOGIN. A request without login but with can_create_db set yields the pieces NOLOGIN
// and CREATEDB.
PrincipalStatement postgres_create(const CreatePrincipalRequest& request, const std::string& name,
                                   const PasswordEncoder& encode) {
  std::vector<StatementText> options;
  const auto flag = [&options](bool set, std::string_view word) {
    if (set) options.push_back(StatementText().add(word));
  };
  // One of the two words is added in every case, so the WITH below is never left without an
  // option.
  flag(true, request.can_login ? "LOGIN" : "NOLOGIN");
  flag(request.is_superuser.value_or(false), "SUPERUSER");
  flag(request.options.can_create_db.value_or(false), "CREATEDB");
  flag(request.options.can_create_role.value_or(false), "CREATEROLE");
  flag(request.options.can_replicate.value_or(false), "REPLICATION");
  // The test is for presence, not value, so a limit of 0 is written too; -1 is PostgreSQL's own
  // way to say no limit.
  if (request.options.connection_limit) {
    options.push_back(StatementText().add(fmt::format("CONNECTION LIMIT {}", *request.options.connection_limit)));
  }
  // A blank expiry counts as none. The date is escaped but not parsed here, so the server judges
  // its format when the statement runs.
  if (request.options.valid_until && !trimmed(*request.options.valid_until).empty()) {
    options.push_back(
        StatementText().add(fmt::format("VALID UNTIL '{}'", escape_sql_literal(trimmed(*request.options.valid_until)))));
  }
  // Encoding comes before escaping, because the escaping must cover the text that lands between
  // the quotes. A NOLOGIN role gets no PASSWORD clause, even when the request carries a password.
  if (request.can_login) {
    const std::string password = required_password(request, "Password is required for login roles");
    options.push_back(StatementText()
                          .add("PASSWORD '")
                          .add_secret(escape_sql_literal(encoded_password(encode, name, password)), password)
                          .add("'"));
  }
  return StatementText()
      .add("CREATE ROLE " + quote_ansi_identifier(name) + " WITH ")
      .add(join_pieces(options))
      .add(";")
      .done();
}

// The account text must arrive already quoted. A role returns at once, so its password, plugin,
// TLS and limit settings are ignored.
PrincipalStatement mysql_create(const CreatePrincipalRequest& request, const std::string& account) {
  if (!request.can_login) return plain_statement(fmt::format("CREATE ROLE {};", account));
  const std::string password = required_password(request, "Password is required for login users");
  StatementText text;
  text.add("CREATE USER " + account + " IDENTIFIED");
  const std::string plugin = trimmed(request.options.plugin.value_or(""));
  if (!plugin.empty()) text.add(" WITH " + quote_mysql_identifier(plugin));
  text.add(" BY '").add_secret(escape_mysql_literal(password), password).add("'");
  // The server's grammar wants REQUIRE after the IDENTIFIED clause and before the resource limits,
  // whose WITH is separate from the one that names the plugin.
  if (const auto require = mysql_require_clause(request.options.ssl_type, request.options.ssl_cipher, request.options.ssl_issuer,
                                                request.options.ssl_subject)) {
    text.add(" " + *require);
  }
  const std::vector<std::string> limits = mysql_resource_limits(
      request.options.max_connections, request.options.max_questions, request.options.max_updates, request.options.max_user_connections);
  if (!limits.empty()) text.add(fmt::format(" WITH {}", fmt::join(limits, " ")));
  return text.add(";").done();
}

}  // namespace

std::vector<PrincipalStatement> build_create_principal_statements(DbType type, const CreatePrincipalRequest& request,
                                                                  const PasswordEncoder& encode) {
  validate_principal_name(request.name);
  const std::string name = trimmed(request.name);
  std::vector<PrincipalStatement> out;
  Grantee grantee{.type = type, .text = ""};
  switch (type) {
    case DbType::kSqlite: throw core::AppError::query(std::string(kSqliteWriterRefusal));
    case DbType::kPostgresql:
      grantee.text = quote_ansi_identifier(name);
      out.push_back(postgres_create(request, name, encode));
      break;
    case DbType::kMysql:
    case DbType::kMariadb: {
      // MariaDB roles have no host, so one in the request is ignored. MySQL roles do have one and
      // are named like users, with % when none is given.
      const bool mariadb_role = type == DbType::kMariadb && !request.can_login;
      std::string host = "%";
      if (!mariadb_role) {
        host = trimmed(request.host.value_or("%"));
        validate_principal_host(host);
      }
      grantee.text = mariadb_role ? quote_mysql_identifier(name) : mysql_account_name(name, host);
      out.push_back(mysql_create(request, grantee.text));
      break;
    }
    case DbType::kOracle:
      grantee.text = quote_ansi_identifier(name);
      if (request.can_login) {
        const std::string password = required_password(request, "Password is required for login users");
        // The password goes between double quotes without escaping, so this check has to run
        // before the statement is built.
        check_oracle_password(password);
        out.push_back(StatementText()
                          .add("CREATE USER " + grantee.text + " IDENTIFIED BY \"")
                          .add_secret(password, password)
                          .add("\";")
                          .done());
      } else {
        out.push_back(plain_statement(fmt::format("CREATE ROLE {};", grantee.text)));
      }
      break;
    case DbType::kSqlserver:
      grantee.text = quote_sqlserver_identifier(name);
      if (request.can_login) {
        const std::string password = required_password(request, "Password is required for login users");
        // The login belongs to the server and the user to the current database. The user refers to
        // the login, so this statement must come first.
        out.push_back(StatementText()
                          .add("CREATE LOGIN " + grantee.text + " WITH PASSWORD = '")
                          .add_secret(escape_sql_literal(password), password)
                          .add("';")
                          .done());
        out.push_back(plain_statement(fmt::format("CREATE USER {} FOR LOGIN {};", grantee.text, grantee.text)));
      } else {
        out.push_back(plain_statement(fmt::format("CREATE ROLE {};", grantee.text)));
      }
      break;
  }
  std::vector<std::string> follow_ups;
  append_grant_statements(follow_ups, grantee, request.options.grants);
  append_membership_statements(follow_ups, grantee, request.options.member_of_roles);
  append_plain(out, follow_ups);
  return out;
}

}  // namespace quorvel::db::security

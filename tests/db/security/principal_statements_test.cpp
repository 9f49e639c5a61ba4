// The create, alter and drop lists per engine: the running and shown forms,
// the option order, the MySQL clauses and the refusals.

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "db/security/principal_statements.hpp"

namespace quorvel::db::security {
namespace {

// Picks out the running text, the form that holds the real password. The masked form is compared
// through the shown field or shown_statements.
std::vector<std::string> texts(const std::vector<PrincipalStatement>& statements) {
  std::vector<std::string> out;
  for (const PrincipalStatement& statement : statements) out.push_back(statement.text);
  return out;
}

// Returns the message so that tests can compare it exactly. The failure is added after the try
// block, a point reached just when the builder returned without refusing, and the empty result
// then keeps the test going.
std::string query_refusal(const std::function<void()>& build) {
  try {
    build();
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.kind(), core::AppErrorKind::kQuery);
    return error.text();
  }
  ADD_FAILURE() << "no refusal";
  return {};
}

// The options follow a set sequence from LOGIN to PASSWORD whatever the request holds. The grant
// comes as a second statement because the role has to exist first.
TEST(CreatePrincipal, PostgresOptionsInOrderWithTheMaskedPassword) {
  // The name, the password and the expiry date carry outer blanks to show that they are trimmed.
  // The limit of -1 is PostgreSQL's own value for no limit and has to be written out, not taken as
  // unset.
  const CreatePrincipalRequest full{
      .name = " app ", .can_login = true, .password = "  it's  ", .is_superuser = true,
      .options = {.can_create_db = true, .can_create_role = true, .can_replicate = true, .connection_limit = -1,
                  .valid_until = " 2030-01-01 ", .member_of_roles = {},
                  .grants = {{.object = "public.t", .privileges = {"SELECT"}}}}};
  const std::vector<PrincipalStatement> built = build_create_principal_statements(DbType::kPostgresql, full);
  // The count has to stop the test on a mismatch, because the lines below index both elements.
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0].text,
            "CREATE ROLE \"app\" WITH LOGIN SUPERUSER CREATEDB CREATEROLE REPLICATION CONNECTION LIMIT -1 VALID UNTIL "
            "'2030-01-01' PASSWORD 'it''s';");
  // The shown form differs from the running text in the password literal alone, so it can be
  // displayed or logged without revealing it.
  EXPECT_EQ(built[0].shown,
            "CREATE ROLE \"app\" WITH LOGIN SUPERUSER CREATEDB CREATEROLE REPLICATION CONNECTION LIMIT -1 VALID UNTIL "
            "'2030-01-01' PASSWORD '[REDACTED]';");
  EXPECT_EQ(built[1].shown, R"(GRANT SELECT ON TABLE "public"."t" TO "app";)");
  // The encoder's text runs in place of the password; the shown form is the same.
  const auto encoded = build_create_principal_statements(
      DbType::kPostgresql, full, [](std::string_view role, std::string_view password) {
        // The result contains both arguments, which proves that the encoder gets the trimmed role
        // name and the trimmed password. Role and password " app " and "  it's  " end up as
        // SCRAM$app$it''s, with the quote doubled just once.
        return "SCRAM$" + std::string(role) + "$" + std::string(password);
      });
  EXPECT_NE(encoded[0].text.find("PASSWORD 'SCRAM$app$it''s'"), std::string::npos) << encoded[0].text;
  EXPECT_EQ(encoded[0].shown, built[0].shown);

  // A role that cannot log in leaves out its password. The plugin and the connection count per
  // hour are MySQL settings that PostgreSQL passes over, and a blank expiry counts as unset.
  EXPECT_EQ(texts(build_create_principal_statements(DbType::kPostgresql,
                                                    {.name = "r", .can_login = false, .password = "ignored",
                                                     .options = {.plugin = "x", .max_connections = 3,
                                                                 .valid_until = " "}})),
            std::vector<std::string>{"CREATE ROLE \"r\" WITH NOLOGIN;"});
}

TEST(CreatePrincipal, MySqlClausesAndMariaDbRoles) {
  // Blank texts count as unset, so the plugin and the issuer leave no trace, while a limit of 0 is
  // a real value and is written. No host is given, so the account gets '%'. The superuser flag
  // adds nothing to these statements.
  const CreatePrincipalRequest login{.name = "app", .can_login = true, .password = "p\\w'd", .is_superuser = true,
                                     .options = {.plugin = " ", .max_connections = 0, .max_questions = 10,
                                                 .max_user_connections = 2, .ssl_type = "specified",
                                                 .ssl_cipher = "AES", .ssl_issuer = " ", .ssl_subject = "/CN=x",
                                                 .member_of_roles = {"reader"}}};
  const auto built = build_create_principal_statements(DbType::kMariadb, login);
  // The password p\w'd has its backslash and its quote doubled, giving p\\w''d. The TLS conditions
  // are joined with AND, the limits follow in one WITH clause, and the membership names the
  // MariaDB role without a host.
  EXPECT_EQ(texts(built), (std::vector<std::string>{
                              "CREATE USER 'app'@'%' IDENTIFIED BY 'p\\\\w''d' REQUIRE CIPHER 'AES' AND SUBJECT "
                              "'/CN=x' WITH MAX_CONNECTIONS_PER_HOUR 0 MAX_QUERIES_PER_HOUR 10 MAX_USER_CONNECTIONS 2;",
                              "GRANT `reader` TO 'app'@'%';"}));
  EXPECT_EQ(built[0].shown,
            "CREATE USER 'app'@'%' IDENTIFIED BY '[REDACTED]' REQUIRE CIPHER 'AES' AND SUBJECT '/CN=x' WITH "
            "MAX_CONNECTIONS_PER_HOUR 0 MAX_QUERIES_PER_HOUR 10 MAX_USER_CONNECTIONS 2;");

  // The copy still carries the cipher and the subject from above. With the type changed to "ssl"
  // they must no longer appear, because they belong to SPECIFIED alone.
  CreatePrincipalRequest plugin = login;
  plugin.host = " localhost ";
  plugin.options.plugin = "ed25519";
  plugin.options.ssl_type = "ssl";
  // With the three limits unset the WITH keyword has to disappear too, since it would have nothing
  // after it.
  plugin.options.max_connections.reset();
  plugin.options.max_questions.reset();
  plugin.options.max_user_connections.reset();
  plugin.options.member_of_roles.clear();
  EXPECT_EQ(build_create_principal_statements(DbType::kMysql, plugin)[0].shown,
            "CREATE USER 'app'@'localhost' IDENTIFIED WITH `ed25519` BY '[REDACTED]' REQUIRE SSL;");

  // The password and the TLS type are set on purpose although the principal cannot log in. Neither
  // may reach CREATE ROLE, which takes no such clauses.
  const CreatePrincipalRequest role{.name = "reader", .host = "%", .can_login = false, .password = "x",
                                    .options = {.ssl_type = "X509", .member_of_roles = {"base"},
                                                .grants = {{.object = "shop.*", .privileges = {"SELECT"}}}}};
  // MariaDB drops the given host from the role, both in its own statement and as grantee. Object
  // grants come before memberships.
  EXPECT_EQ(texts(build_create_principal_statements(DbType::kMariadb, role)),
            (std::vector<std::string>{"CREATE ROLE `reader`;", "GRANT SELECT ON `shop`.* TO `reader`;",
                                      "GRANT `base` TO `reader`;"}));
  // MySQL 8 keeps roles as accounts.
  EXPECT_EQ(texts(build_create_principal_statements(DbType::kMysql, role)),
            (std::vector<std::string>{"CREATE ROLE 'reader'@'%';", "GRANT SELECT ON `shop`.* TO 'reader'@'%';",
                                      "GRANT 'base'@'%' TO 'reader'@'%';"}));
}

TEST(CreatePrincipal, OracleAndSqlServerForms) {
  // The apostrophe in the password tells the two quoting rules apart, and the SYSTEM object tells
  // the two grant forms apart.
  const CreatePrincipalRequest login{
      .name = "scott", .can_login = true, .password = "t'ger",
      .options = {.member_of_roles = {"CONNECT"},
                  .grants = {{.object = "SYSTEM", .privileges = {"CREATE SESSION"}}}}};
  const auto oracle = build_create_principal_statements(DbType::kOracle, login);
  // Oracle puts the password in double quotes, so the apostrophe stays single. SYSTEM is a keyword
  // there and gives a grant without an ON part.
  EXPECT_EQ(texts(oracle), (std::vector<std::string>{R"(CREATE USER "scott" IDENTIFIED BY "t'ger";)",
                                                     R"(GRANT CREATE SESSION TO "scott";)",
                                                     R"(GRANT "CONNECT" TO "scott";)"}));
  EXPECT_EQ(oracle[0].shown, R"(CREATE USER "scott" IDENTIFIED BY "[REDACTED]";)");
  const auto sqlserver = build_create_principal_statements(DbType::kSqlserver, login);
  // SQL Server needs a server login and a database user. The login comes first because the user
  // statement refers to it. The password is an ordinary literal here, so its apostrophe is
  // doubled, and SYSTEM is taken as an object name.
  EXPECT_EQ(texts(sqlserver), (std::vector<std::string>{"CREATE LOGIN [scott] WITH PASSWORD = 't''ger';",
                                                        "CREATE USER [scott] FOR LOGIN [scott];",
                                                        "GRANT CREATE SESSION ON [SYSTEM] TO [scott];",
                                                        "ALTER ROLE [CONNECT] ADD MEMBER [scott];"}));
  EXPECT_EQ(sqlserver[0].shown, "CREATE LOGIN [scott] WITH PASSWORD = '[REDACTED]';");
}

// A blank password counts as missing. For SQLite the invalid name is reported ahead of the
// engine's own refusal, so the name check runs first. A host that is set but blank is an error,
// whereas an unset one falls back to '%'.
TEST(CreatePrincipal, Refusals) {
  struct Case {
    DbType type;
    CreatePrincipalRequest request;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {DbType::kPostgresql, {.name = "a", .can_login = true, .password = "  "},
            "Password is required for login roles"},
           {DbType::kMariadb, {.name = "a", .can_login = true}, "Password is required for login users"},
           {DbType::kOracle, {.name = "a", .can_login = true, .password = "a\"b"},
            "Oracle passwords cannot contain a double quote (\")"},
           {DbType::kSqlite, {.name = "a;b"}, "Principal name contains invalid characters"},
           {DbType::kSqlite, {.name = "a"}, "A SQLite file has no users or grants."},
           {DbType::kMysql, {.name = "a", .host = " ", .can_login = false}, "Host is required for MySQL principals"},
           {DbType::kMysql, {.name = "a", .can_login = true, .password = "p", .options = {.ssl_type = "SSL; DROP"}},
            "SSL type 'SSL; DROP' is not one of NONE, SSL, X509 or SPECIFIED, nor one word of letters, digits and "
            "underscores"},
       }) {
    SCOPED_TRACE(c.error);
    // Building alone must refuse, before there is any statement that could be run.
    EXPECT_EQ(query_refusal([&] { build_create_principal_statements(c.type, c.request); }), c.error);
  }
}

TEST(MySqlClauses, RequireAndLimits) {
  // Without a type the cipher, issuer and subject are ignored even when they are set.
  EXPECT_EQ(mysql_require_clause(std::nullopt, "c", "i", "s"), std::nullopt);
  EXPECT_EQ(mysql_require_clause(" none ", std::nullopt, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(mysql_require_clause("x509", std::nullopt, std::nullopt, std::nullopt), "REQUIRE X509");
  // SPECIFIED with nothing but blank conditions gives no clause at all, because REQUIRE would be
  // left without a condition.
  EXPECT_EQ(mysql_require_clause("SPECIFIED", " ", " ", std::nullopt), std::nullopt);
  EXPECT_EQ(mysql_require_clause("SPECIFIED", std::nullopt, "it's", std::nullopt), "REQUIRE ISSUER 'it''s'");
  // A type outside the known four still passes when it is a single word of letters, digits and
  // underscores. It is upper-cased, so a kind added by a later server needs no change here.
  EXPECT_EQ(mysql_require_clause("future_kind2", std::nullopt, std::nullopt, std::nullopt), "REQUIRE FUTURE_KIND2");
  EXPECT_TRUE(mysql_resource_limits(std::nullopt, std::nullopt, std::nullopt, std::nullopt).empty());
  // The third argument is the update limit. 4294967295 is the largest 32-bit unsigned value and
  // must be printed as such, not as a negative number.
  EXPECT_EQ(mysql_resource_limits(1, std::nullopt, 4294967295U, std::nullopt),
            (std::vector<std::string>{"MAX_CONNECTIONS_PER_HOUR 1", "MAX_UPDATES_PER_HOUR 4294967295"}));
}

// The sequence after the principal's own changes is the same for the engines compared in full:
// revokes, then grants, then memberships. Revoking first keeps a privilege named in both lists
// from being taken away again after it was granted.
TEST(AlterPrincipal, PerEngineOrderAndMaskedPasswords) {
  AlterPrincipalRequest request{.name = "app", .can_login = false, .password = " new ", .change_password = true,
                                .options = {.member_of_roles = {"r"},
                                            .grants = {{.object = "s.t", .privileges = {"INSERT"}}}},
                                .grants_to_revoke = {{.object = "s.t", .privileges = {"SELECT"}}}};
  const auto postgres = build_alter_principal_statements(DbType::kPostgresql, request);
  // PostgreSQL fits the password and the login switch into one ALTER ROLE, with the password ahead
  // of NOLOGIN.
  EXPECT_EQ(shown_statements(postgres),
            (std::vector<std::string>{R"(ALTER ROLE "app" WITH PASSWORD '[REDACTED]' NOLOGIN;)",
                                      R"(REVOKE SELECT ON TABLE "s"."t" FROM "app";)",
                                      R"(GRANT INSERT ON TABLE "s"."t" TO "app";)", R"(GRANT "r" TO "app";)"}));
  // The masked comparison above cannot show what really runs, so the trimmed password is checked
  // separately.
  EXPECT_EQ(postgres[0].text, R"(ALTER ROLE "app" WITH PASSWORD 'new' NOLOGIN;)");
  // Oracle takes the password and the account lock as two statements, since locking is how it
  // expresses a principal that may not log in.
  EXPECT_EQ(shown_statements(build_alter_principal_statements(DbType::kOracle, request)),
            (std::vector<std::string>{R"(ALTER USER "app" IDENTIFIED BY "[REDACTED]";)",
                                      R"(ALTER USER "app" ACCOUNT LOCK;)", R"(REVOKE SELECT ON "s"."t" FROM "app";)",
                                      R"(GRANT INSERT ON "s"."t" TO "app";)", R"(GRANT "r" TO "app";)"}));
  // Disabling is guarded by a lookup in sys.server_principals, so a name without a server login
  // skips that step. The name appears there as a string literal and in the ALTER as a bracketed
  // identifier, which need different quoting.
  EXPECT_EQ(shown_statements(build_alter_principal_statements(DbType::kSqlserver, request)),
            (std::vector<std::string>{
                "ALTER LOGIN [app] WITH PASSWORD = '[REDACTED]';",
                "IF EXISTS (SELECT 1 FROM sys.server_principals WHERE name = N'app') ALTER LOGIN [app] DISABLE;",
                "REVOKE SELECT ON [s].[t] FROM [app];", "GRANT INSERT ON [s].[t] TO [app];",
                "ALTER ROLE [r] ADD MEMBER [app];"}));
  // MySQL gathers the password, the TLS requirement and the limits into a single ALTER USER. Just
  // the first statement is compared, because the revokes, grants and memberships still follow it.
  request.options.ssl_type = "SSL";
  request.options.max_updates = 5;
  request.options.plugin = "mysql_native_password";
  EXPECT_EQ(shown_statements(build_alter_principal_statements(DbType::kMysql, request)).front(),
            "ALTER USER 'app'@'%' IDENTIFIED WITH `mysql_native_password` BY '[REDACTED]' REQUIRE SSL WITH "
            "MAX_UPDATES_PER_HOUR 5;");

  // No password change and nothing else asked: nothing to run.
  const AlterPrincipalRequest nothing{.name = "app", .password = "kept", .change_password = false};
  // The flag decides, not the text: the password "kept" is set but must be ignored. Unset options
  // mean leave as it is, so none of these engines gets an empty ALTER.
  for (const DbType type : {DbType::kPostgresql, DbType::kMysql, DbType::kOracle, DbType::kSqlserver}) {
    EXPECT_TRUE(build_alter_principal_statements(type, nothing).empty());
  }
  // An option set to false differs from an unset one: it is written in its NO form and takes the
  // right away. The password change is asked for without a password, so no PASSWORD clause
  // appears.
  EXPECT_EQ(texts(build_alter_principal_statements(
                DbType::kPostgresql, {.name = "a", .can_login = true, .change_password = true, .is_superuser = false,
                                      .options = {.can_create_db = false, .can_create_role = false,
                                                  .can_replicate = false}})),
            std::vector<std::string>{R"(ALTER ROLE "a" WITH LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION;)"});
  EXPECT_EQ(texts(build_alter_principal_statements(DbType::kOracle, {.name = "a", .options = {.valid_until = "x"}})),
            std::vector<std::string>{R"(ALTER USER "a" PASSWORD EXPIRE;)"});
}

// PostgreSQL keeps users and roles in one kind of object, so both drop as a role. The other
// engines choose the statement by kind, and the blank inside the name survives while the outer
// ones are trimmed.
TEST(DropPrincipal, PerEngineAndKind) {
  struct Case {
    DbType type;
    PrincipalKind kind;
    // Unset and empty differ: an unset host becomes '%' for a MySQL account, " h " is trimmed to
    // 'h', and an empty one on a MariaDB role gives the plain role name without a host.
    std::optional<std::string> host;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {DbType::kPostgresql, PrincipalKind::kUser, std::nullopt, R"(DROP ROLE IF EXISTS "a b";)"},
           {DbType::kPostgresql, PrincipalKind::kRole, std::nullopt, R"(DROP ROLE IF EXISTS "a b";)"},
           {DbType::kMysql, PrincipalKind::kUser, std::nullopt, "DROP USER IF EXISTS 'a b'@'%';"},
           {DbType::kMysql, PrincipalKind::kRole, " h ", "DROP ROLE IF EXISTS 'a b'@'h';"},
           {DbType::kMariadb, PrincipalKind::kRole, "", "DROP ROLE IF EXISTS `a b`;"},
           {DbType::kOracle, PrincipalKind::kUser, std::nullopt, R"(DROP USER "a b" CASCADE;)"},
           {DbType::kOracle, PrincipalKind::kRole, std::nullopt, R"(DROP ROLE "a b";)"},
           {DbType::kSqlserver, PrincipalKind::kUser, std::nullopt,
            "DROP USER IF EXISTS [a b]; IF EXISTS (SELECT 1 FROM sys.server_principals WHERE name = N'a b') DROP "
            "LOGIN [a b];"},
           {DbType::kSqlserver, PrincipalKind::kRole, std::nullopt, "DROP ROLE [a b];"},
       }) {
    SCOPED_TRACE(c.text);
    // For a SQL Server user this single statement holds two steps: the database user goes first,
    // then the login if one of that name exists.
    const PrincipalStatement built =
        build_drop_principal_statement(c.type, {.name = " a b ", .host = c.host, .kind = c.kind});
    EXPECT_EQ(built.text, c.text);
    // A drop carries no password, so there is nothing to mask and both forms are equal.
    EXPECT_EQ(built.shown, c.text);
  }
  EXPECT_EQ(query_refusal([] { build_drop_principal_statement(DbType::kSqlite, {.name = "a"}); }),
            "A SQLite file has no users or grants.");
}

}  // namespace
}  // namespace quorvel::db::security

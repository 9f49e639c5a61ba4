// Grant, revoke and membership statements per engine: the object forms, the
// quoting of every part and the refusals.

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "db/security/grant_statements.hpp"

namespace quorvel::db::security {
namespace {

// Starts from an empty list, so the result holds just what this one call appended. A refusal
// passes through to the caller, which the EXPECT_THROW checks below rely on.
std::vector<std::string> grants(const Grantee& grantee, const std::vector<DbGrantDefinition>& definitions) {
  std::vector<std::string> out;
  append_grant_statements(out, grantee, definitions);
  return out;
}

// The object text alone selects the statement form, and the same text can mean different things
// per engine: a single word is a database on PostgreSQL but a plain object on SQL Server, Oracle
// and MySQL. Keywords such as SYSTEM, DATABASE and Role are matched in any case.
TEST(GrantStatements, ObjectFormsPerEngine) {
  struct Case {
    DbType type;
    std::string object;
    std::string statement;  // empty: no statement
  };
  const std::vector<std::string> select_insert = {"SELECT", "INSERT"};
  // PostgreSQL splits at the first dot, so "a.b.c" becomes schema "a" and table "b.c". Blanks
  // around the parts are trimmed, as " sales . * " shows. A blank object yields no statement
  // there, while on Oracle an empty one means a system privilege without an ON part.
  for (const Case& c : std::vector<Case>{
           {DbType::kPostgresql, "public.orders", R"(GRANT SELECT, INSERT ON TABLE "public"."orders" TO "app";)"},
           {DbType::kPostgresql, "*", R"(GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA public TO "app";)"},
           {DbType::kPostgresql, "*.*", R"(GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA public TO "app";)"},
           {DbType::kPostgresql, " sales . * ", R"(GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA "sales" TO "app";)"},
           {DbType::kPostgresql, "sales.", R"(GRANT SELECT, INSERT ON SCHEMA "sales" TO "app";)"},
           {DbType::kPostgresql, "sales.SCHEMA", R"(GRANT SELECT, INSERT ON SCHEMA "sales" TO "app";)"},
           {DbType::kPostgresql, "analytics", R"(GRANT SELECT, INSERT ON DATABASE "analytics" TO "app";)"},
           {DbType::kPostgresql, "a.b.c", R"(GRANT SELECT, INSERT ON TABLE "a"."b.c" TO "app";)"},
           {DbType::kPostgresql, "  ", ""},
           {DbType::kMariadb, "*.*", "GRANT SELECT, INSERT ON *.* TO 'app'@'%';"},
           {DbType::kMariadb, "shop.*", "GRANT SELECT, INSERT ON `shop`.* TO 'app'@'%';"},
           {DbType::kMysql, "shop.orders", "GRANT SELECT, INSERT ON `shop`.`orders` TO 'app'@'%';"},
           {DbType::kMysql, "or`ders", "GRANT SELECT, INSERT ON `or``ders` TO 'app'@'%';"},
           {DbType::kOracle, "SYSTEM", R"(GRANT SELECT, INSERT TO "APP";)"},
           {DbType::kOracle, "", R"(GRANT SELECT, INSERT TO "APP";)"},
           {DbType::kOracle, "role", ""},
           {DbType::kOracle, "hr.emp", R"(GRANT SELECT, INSERT ON "hr"."emp" TO "APP";)"},
           {DbType::kOracle, "emp", R"(GRANT SELECT, INSERT ON "emp" TO "APP";)"},
           {DbType::kSqlserver, "DATABASE", "GRANT SELECT, INSERT TO [app];"},
           {DbType::kSqlserver, "Role", ""},
           {DbType::kSqlserver, "schema::sales", "GRANT SELECT, INSERT ON SCHEMA::[sales] TO [app];"},
           {DbType::kSqlserver, "object::dbo.t", "GRANT SELECT, INSERT ON OBJECT::[dbo].[t] TO [app];"},
           {DbType::kSqlserver, "dbo.t]x", "GRANT SELECT, INSERT ON [dbo].[t]]x] TO [app];"},
           {DbType::kSqlserver, "sales.*", "GRANT SELECT, INSERT ON SCHEMA::[sales] TO [app];"},
           {DbType::kSqlserver, "t", "GRANT SELECT, INSERT ON [t] TO [app];"},
       }) {
    SCOPED_TRACE(c.object);
    // The grantee text is already quoted and goes into the statement as it stands, so it must be
    // in the engine's own form. The last branch serves both MySQL and MariaDB, which name an
    // account by user and host.
    const std::string grantee = c.type == DbType::kPostgresql ? "\"app\""
                                : c.type == DbType::kOracle   ? "\"APP\""
                                : c.type == DbType::kSqlserver ? "[app]"
                                                               : "'app'@'%'";
    const std::vector<std::string> built =
        grants(Grantee{.type = c.type, .text = grantee}, {{.object = c.object, .privileges = select_insert}});
    // An empty expectation means the list itself stays empty, not that it holds an empty
    // statement. The call to front() is evaluated just when the assertion fails, and then the list
    // has an element.
    if (c.statement.empty()) {
      EXPECT_TRUE(built.empty()) << built.front();
    } else {
      EXPECT_EQ(built, std::vector<std::string>{c.statement});
    }
  }
}

// Privileges cannot be quoted like names, so they must be plain words and anything else is refused
// with an error. The same goes for the class word before "::" on SQL Server.
TEST(GrantStatements, RefusesUnplainPrivilegesClassesAndOracleSchemaWildcards) {
  const Grantee postgres{.type = DbType::kPostgresql, .text = "\"app\""};
  for (const char* privilege : {"SELECT;", "SELECT (a)", "", "  "}) {
    SCOPED_TRACE(privilege);
    std::vector<std::string> out;
    // The first definition is valid and would give a statement by itself. The empty list
    // afterwards shows that a refusal in the second one leaves nothing half-built for the caller
    // to run.
    EXPECT_THROW(append_grant_statements(out, postgres,
                                         {{.object = "t", .privileges = {"SELECT"}},
                                          {.object = "u", .privileges = {privilege}}}),
                 core::AppError);
    EXPECT_TRUE(out.empty());
  }
  // Privileges of several words are accepted. The second definition has an empty privilege list
  // and adds no statement, unlike a list holding an empty privilege, which is refused above.
  EXPECT_EQ(grants(postgres, {{.object = "t", .privileges = {"ALL PRIVILEGES", "CREATE TEMPORARY TABLES"}},
                              {.object = "t", .privileges = {}}}),
            std::vector<std::string>{R"(GRANT ALL PRIVILEGES, CREATE TEMPORARY TABLES ON DATABASE "t" TO "app";)"});
  // The hyphen in "obj-ect" makes the class word unplain, so the definition is refused before any
  // object name matters.
  EXPECT_THROW(grants(Grantee{.type = DbType::kSqlserver, .text = "[a]"},
                      {{.object = "obj-ect::dbo.t", .privileges = {"SELECT"}}}),
               core::AppError);
  // A schema wildcard has no Oracle form here. It is refused aloud instead of being skipped,
  // unlike the "role" object, which silently gives no statement.
  EXPECT_THROW(grants(Grantee{.type = DbType::kOracle, .text = "\"A\""},
                      {{.object = "hr.*", .privileges = {"SELECT"}}}),
               core::AppError);
}

// The object forms match those of the grants, with REVOKE for GRANT and FROM for TO. Quoting is
// the same as well: d"b becomes "d""b".
TEST(RevokeStatements, MirrorTheGrantForms) {
  struct Case {
    DbType type;
    std::string grantee;
    std::string object;
    std::string statement;
  };
  for (const Case& c : std::vector<Case>{
           {DbType::kPostgresql, "\"app\"", "sales.orders", R"(REVOKE SELECT ON TABLE "sales"."orders" FROM "app";)"},
           {DbType::kPostgresql, "\"app\"", "sales.*", R"(REVOKE SELECT ON ALL TABLES IN SCHEMA "sales" FROM "app";)"},
           {DbType::kPostgresql, "\"app\"", "*", R"(REVOKE SELECT ON ALL TABLES IN SCHEMA public FROM "app";)"},
           {DbType::kPostgresql, "\"app\"", "d\"b", R"(REVOKE SELECT ON DATABASE "d""b" FROM "app";)"},
           {DbType::kMariadb, "'app'@'%'", "shop.*", "REVOKE SELECT ON `shop`.* FROM 'app'@'%';"},
           {DbType::kOracle, "\"APP\"", "system", R"(REVOKE SELECT FROM "APP";)"},
           {DbType::kOracle, "\"APP\"", "hr.emp", R"(REVOKE SELECT ON "hr"."emp" FROM "APP";)"},
           {DbType::kSqlserver, "[app]", "object::dbo.t", "REVOKE SELECT ON OBJECT::[dbo].[t] FROM [app];"},
           {DbType::kSqlserver, "[app]", "database", "REVOKE SELECT FROM [app];"},
       }) {
    SCOPED_TRACE(c.object);
    std::vector<std::string> out;
    // The trailing definition without privileges must add nothing, so exactly one statement is
    // expected from two definitions.
    append_revoke_statements(out, Grantee{.type = c.type, .text = c.grantee},
                             {{.object = c.object, .privileges = {"SELECT"}}, {.object = "x", .privileges = {}}});
    EXPECT_EQ(out, std::vector<std::string>{c.statement});
  }
}

// Role names that cannot be used are skipped without an error, so one bad entry does not stop the
// others. The empty name and "bad;role" drop out for each engine listed.
TEST(MembershipStatements, PerEngineWithMariaDbPlainRolesAndMySqlAccounts) {
  // The second entry carries a host, which the engines treat differently: MySQL trims it and
  // splits it into 'admin'@'localhost', MariaDB keeps just the name, and the other three skip it
  // because of the @. A role without a host becomes 'reader'@'%' on MySQL.
  const std::vector<std::string> roles = {"reader", " admin@localhost ", "", "bad;role"};
  struct Case {
    DbType type;
    std::string member;
    std::vector<std::string> statements;
  };
  for (const Case& c : std::vector<Case>{
           {DbType::kMysql, "'u'@'%'", {"GRANT 'reader'@'%' TO 'u'@'%';", "GRANT 'admin'@'localhost' TO 'u'@'%';"}},
           {DbType::kMariadb, "'u'@'%'", {"GRANT `reader` TO 'u'@'%';", "GRANT `admin` TO 'u'@'%';"}},
           {DbType::kPostgresql, "\"u\"", {R"(GRANT "reader" TO "u";)"}},
           {DbType::kOracle, "\"u\"", {R"(GRANT "reader" TO "u";)"}},
           {DbType::kSqlserver, "[u]", {"ALTER ROLE [reader] ADD MEMBER [u];"}},
       }) {
    SCOPED_TRACE(static_cast<int>(c.type));
    std::vector<std::string> out;
    append_membership_statements(out, Grantee{.type = c.type, .text = c.member}, roles);
    EXPECT_EQ(out, c.statements);
  }
}

TEST(PlainSqlWords, LettersDigitsUnderscoresAndBlanksOnly) {
  EXPECT_TRUE(is_plain_sql_words("ALL PRIVILEGES"));
  EXPECT_TRUE(is_plain_sql_words("create_view2"));
  // Blanks are allowed between words, but a text of nothing else is not a word.
  EXPECT_FALSE(is_plain_sql_words(" "));
  EXPECT_FALSE(is_plain_sql_words("SELECT,INSERT"));
  // The two escaped bytes are É in UTF-8, which shows that letters means ASCII letters. The escape
  // ends before L because L is not a hexadecimal digit.
  EXPECT_FALSE(is_plain_sql_words("S\xc3\x89LECT"));
}

}  // namespace
}  // namespace quorvel::db::security

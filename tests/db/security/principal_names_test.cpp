// The name and host checks and the literal and account writers of the
// security statements.

#include <gtest/gtest.h>

#include <optional>

#include "core/app_error.hpp"
#include "db/security/principal_names.hpp"

namespace quorvel::db::security {
namespace {

// The Query text a check refuses with, or none when it passes.
template <typename Check>
std::optional<std::string> refusal(Check check, const std::string& text) {
  // Passing means that the check returns normally. Exceptions of another type are not caught here
  // and fail the test through the framework.
  try {
    check(text);
    return std::nullopt;
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.kind(), core::AppErrorKind::kQuery);
    return error.text();
  }
}

// The name is trimmed before it is measured, so 128 letters with two blanks on either side still
// pass. Blanks, backslashes and non-ASCII letters inside the name are allowed.
TEST(ValidatePrincipalName, RefusesBlankLongAndSpecialNames) {
  const std::string two_byte = "\xc3\xa9";  // é
  std::string sixty_four_two_byte;
  // The limit counts bytes, not characters: 64 letters of two bytes make exactly 128 and pass,
  // while one more makes 130 and is refused although the name has just 65 characters.
  for (int i = 0; i < 64; ++i) sixty_four_two_byte += two_byte;
  struct Case {
    std::string name;
    std::optional<std::string> error;
  };
  const std::optional<std::string> ok;
  for (const Case& c : std::vector<Case>{
           {"", "Principal name is required"},
           {" \t\n", "Principal name is required"},
           {std::string(128, 'a'), ok},
           {std::string(129, 'a'), "Principal name is too long (max 128)"},
           {"  " + std::string(128, 'a') + "  ", ok},
           {sixty_four_two_byte, ok},
           {sixty_four_two_byte + two_byte, "Principal name is too long (max 128)"},
           {"app@localhost", "Principal name contains invalid characters"},
           {"a'b", "Principal name contains invalid characters"},
           {"a\"b", "Principal name contains invalid characters"},
           {"a;drop", "Principal name contains invalid characters"},
           {" my user\\.-%\xc3\xa9 ", ok},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(validate_principal_name, c.name), c.error);
  }
}

// Hosts admit the @ that names refuse, along with the wildcard, blanks and backslashes. Quotes and
// semicolons are refused in both, and a blank host counts as missing.
TEST(ValidatePrincipalHost, RefusesBlankAndQuotedHosts) {
  struct Case {
    std::string host;
    std::optional<std::string> error;
  };
  const std::optional<std::string> ok;
  for (const Case& c : std::vector<Case>{{"%", ok},
                                         {"10.0.%", ok},
                                         {"a_b@c\\d e", ok},
                                         {"", "Host is required for MySQL principals"},
                                         {"   ", "Host is required for MySQL principals"},
                                         {"h;x", "Host contains invalid characters"},
                                         {"h'x", "Host contains invalid characters"},
                                         {"h\"x", "Host contains invalid characters"}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(refusal(validate_principal_host, c.host), c.error);
  }
}

// MySQL by default reads a backslash in a literal as an escape, so it must be doubled there, while
// standard SQL literals take it as it is. The account writer escapes the user and the host
// separately, each within its own quotes.
TEST(EscapeLiterals, MySqlDoublesBackslashesTooOthersOnlyQuotes) {
  EXPECT_EQ(escape_mysql_literal("O'Brien\\x"), "O''Brien\\\\x");
  EXPECT_EQ(escape_sql_literal("O'Brien\\x"), "O''Brien\\x");
  EXPECT_EQ(mysql_account_name("app", "%"), "'app'@'%'");
  EXPECT_EQ(mysql_account_name("it's", "a\\b"), "'it''s'@'a\\\\b'");
}

// A MariaDB role is written in backticks and the given host is left out, since such a role has no
// host part.
TEST(MySqlRoleName, MariaDbRolesArePlainNamesMySqlRolesAreAccounts) {
  EXPECT_EQ(mysql_role_name(DbType::kMariadb, "read`er", "%"), "`read``er`");
  EXPECT_EQ(mysql_role_name(DbType::kMysql, "reader", "%"), "'reader'@'%'");
  // A host that is given but blank marks a MariaDB role. An unset host does not, so the two must
  // be kept apart, and on MySQL even an empty host marks none.
  EXPECT_TRUE(names_mariadb_role(DbType::kMariadb, std::string(" ")));
  EXPECT_FALSE(names_mariadb_role(DbType::kMariadb, std::nullopt));
  EXPECT_FALSE(names_mariadb_role(DbType::kMariadb, std::string("%")));
  EXPECT_FALSE(names_mariadb_role(DbType::kMysql, std::string("")));
}

}  // namespace
}  // namespace quorvel::db::security

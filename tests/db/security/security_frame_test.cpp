// The security readers' shared rules: the cell readers, the MySQL account
// parser and the MySQL and MariaDB listing rows.

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "db/security/principal_listing.hpp"
#include "db/security/security_frame.hpp"

namespace quorvel::db::security {
namespace {

// Each cell is raw JSON text, so a string must bring its own double quotes: R"("1")" is the string
// and "1" the number. This lets the tests feed both shapes to the same reader.
ResultRow row_of(std::initializer_list<std::string_view> cells) {
  ResultRow row;
  for (std::string_view cell : cells) row.push_back(core::RawJson{std::string(cell)});
  return row;
}

TEST(CellReaders, BoolYesCountAndInt) {
  struct Case {
    std::string_view cell;
    bool as_bool;
    bool is_yes;
    std::optional<std::uint32_t> count;
  };
  for (const Case& c : std::initializer_list<Case>{{"true", true, false, std::nullopt},
                                                   {"false", false, false, std::nullopt},
                                                   {"-2", true, false, std::nullopt},
                                                   {"0", false, false, 0},
                                                   {"4294967295", true, false, 4294967295U},
                                                   {"4294967296", true, false, std::nullopt},
                                                   {"1.5", false, false, std::nullopt},
                                                   {R"("TRUE")", true, false, std::nullopt},
                                                   {R"("1")", true, false, 1},
                                                   {R"("+12")", false, false, 12},
                                                   {R"("y")", false, true, std::nullopt},
                                                   {R"("YES")", false, false, std::nullopt},
                                                   {"null", false, false, std::nullopt}}) {
    SCOPED_TRACE(c.cell);
    const ResultRow row = row_of({c.cell});
    EXPECT_EQ(cell_as_bool(row, 0), c.as_bool);
    EXPECT_EQ(cell_is_yes(row, 0), c.is_yes);
    EXPECT_EQ(cell_as_count(row, 0), c.count);
  }
  EXPECT_EQ(cell_as_int32(row_of({"-1"}), 0), -1);
  // 2147483648 is one above the largest 32-bit signed value and gives none instead of wrapping
  // around.
  EXPECT_EQ(cell_as_int32(row_of({"2147483648"}), 0), std::nullopt);
  // Index 3 lies past the single cell and reads as false, so a short row needs no check by the
  // caller. A column that was not found, passed as none, reads as empty text.
  EXPECT_FALSE(cell_as_bool(row_of({"true"}), 3));
  EXPECT_EQ(cell_text(row_of({"true"}), std::nullopt), "");
}

// Splitting at the last @ lets a user name contain one: "a@b@c" is user a@b on host c. Outer
// blanks and the quotes around each part are removed. An empty host is kept, but an empty user or
// a text without @ gives none.
TEST(ParseMySqlAccount, SplitsAtTheLastAtSign) {
  using Account = std::optional<MySqlAccount>;
  for (const auto& [text, account] : std::vector<std::pair<std::string, Account>>{
           {"app@%", MySqlAccount{"app", "%"}},
           {" 'app'@'localhost' ", MySqlAccount{"app", "localhost"}},
           {"\"a\"@\"h\"", MySqlAccount{"a", "h"}},
           {"a@b@c", MySqlAccount{"a@b", "c"}},
           {"app@", MySqlAccount{"app", ""}},
           {"@host", std::nullopt},
           {"nohost", std::nullopt}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_mysql_account(text), account);
  }
}

// The engines tell roles from users by different columns, and socket_user shows it: MariaDB reads
// is_role, finds N and lists a user, while MySQL goes by has_auth, finds 0 and lists a role.
TEST(MySqlListing, MySqlRolesLackAuthenticationMariaDbMarksThem) {
  QueryResult result;
  result.columns = {"name", "host", "super_priv", "is_role", "has_auth"};
  // The last row has an empty name and must be dropped, so four rows give three principals. The
  // lower-case "y" of root and the capital "Y" of reader are both read as yes.
  result.rows = {row_of({R"("root")", R"("localhost")", R"("y")", R"("N")", "1"}),
                 row_of({R"("socket_user")", R"("localhost")", R"("N")", R"("N")", "0"}),
                 row_of({R"("reader")", R"("")", R"("N")", R"("Y")", "0"}),
                 row_of({R"("")", R"("%")", R"("N")", R"("N")", "1"})};
  EXPECT_EQ(mysql_principals_from_result(result, DbType::kMariadb),
            (std::vector<DbPrincipal>{
                {.name = "root", .host = "localhost", .kind = PrincipalKind::kUser, .can_login = true,
                 .is_superuser = true},
                {.name = "socket_user", .host = "localhost", .kind = PrincipalKind::kUser, .can_login = true,
                 .is_superuser = false},
                {.name = "reader", .host = "", .kind = PrincipalKind::kRole, .can_login = false,
                 .is_superuser = false}}));
  const std::vector<DbPrincipal> mysql = mysql_principals_from_result(result, DbType::kMysql);
  // The lines below index the second principal, so a wrong count has to end the test here.
  ASSERT_EQ(mysql.size(), 3u);
  EXPECT_EQ(mysql[1].kind, PrincipalKind::kRole);
  EXPECT_FALSE(mysql[1].can_login);
  // MySQL's user table has no is_role column, so a query naming it would fail there.
  EXPECT_NE(mysql_listing_statement(DbType::kMariadb).find("is_role"), std::string::npos);
  EXPECT_EQ(mysql_listing_statement(DbType::kMysql).find("is_role"), std::string::npos);
  // Without a has_auth column every MySQL account counts as a user.
  result.columns = {"name", "host", "super_priv"};
  // Just the header shrinks, while the rows keep their five cells. The has_auth value of
  // socket_user is still in its row, but without a column name it is not used.
  EXPECT_EQ(mysql_principals_from_result(result, DbType::kMysql)[1].kind, PrincipalKind::kUser);
}

TEST(OracleMaintainedUsers, NamesAndPrefixesInAnyCase) {
  // Some entries match as whole names and others as prefixes: "apex_200100" matches by its
  // beginning, "xdb" as a whole.
  for (const char* name : {"xdb", "SYS", "apex_200100", "FLOWS_X", "AUDSYS"}) EXPECT_TRUE(is_oracle_maintained_user(name));
  // XDB2 merely begins with a listed name, and APEXX lacks the underscore that belongs to the
  // prefix, so both stay ordinary users.
  for (const char* name : {"SCOTT", "XDB2", "APEXX"}) EXPECT_FALSE(is_oracle_maintained_user(name));
}

}  // namespace
}  // namespace quorvel::db::security

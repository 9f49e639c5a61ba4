// Grant listing items back into editable definitions, the grouping of grant
// rows and SQL Server's object id reading.

#include <gtest/gtest.h>

#include "db/security/grant_definitions.hpp"
#include "db/security/grant_listing.hpp"

namespace quorvel::db::security {
namespace {

// Pieces are split at commas, trimmed and upper-cased. In " select ,insert,, delete " the empty
// piece between the two adjacent commas vanishes.
TEST(SplitPrivilegeList, UpperCasesTrimsAndDropsEmptyPieces) {
  EXPECT_EQ(split_privilege_list(" select ,insert,, delete "),
            (std::vector<std::string>{"SELECT", "INSERT", "DELETE"}));
  EXPECT_TRUE(split_privilege_list(" , ,").empty());
  // The second item holds just a comma and a blank, so no privilege is left and the whole item is
  // dropped, not kept with an empty list.
  EXPECT_EQ(split_grant_privileges({{.object = "a.b", .privileges = "select"}, {.object = "c", .privileges = ", "}}),
            (std::vector<DbGrantDefinition>{{.object = "a.b", .privileges = {"SELECT"}}}));
}

// A line yields a definition when it grants privileges on an object. Role grants have no ON part
// and USAGE conveys no privilege, so both give none, as do REVOKE and a bare GRANT.
TEST(MySqlGrantLine, ParsesObjectAndPrivileges) {
  struct Case {
    std::string line;
    std::optional<DbGrantDefinition> definition;
  };
  for (const Case& c : std::vector<Case>{
           {"GRANT SELECT, INSERT ON `shop`.* TO `app`@`%`", DbGrantDefinition{"shop.*", {"SELECT", "INSERT"}}},
           {"GRANT USAGE ON *.* TO `app`@`%` IDENTIFIED BY PASSWORD '*AB'", std::nullopt},
           {"GRANT `reader`@`%` TO `app`@`%`", std::nullopt},
           {"GRANT `reader` TO `app`@`%`", std::nullopt},
           {"GRANT ALL PRIVILEGES ON *.* TO `root`@`localhost` WITH GRANT OPTION;",
            DbGrantDefinition{"*.*", {"ALL PRIVILEGES"}}},
           {"GRANT SELECT (a, b) ON `d`.`t` TO `u`@`h`", DbGrantDefinition{"d.t", {"SELECT (A", "B)"}}},
           {"grant select on d.t to u", DbGrantDefinition{"d.t", {"SELECT"}}},
           {"GRANT", std::nullopt},
           {"REVOKE SELECT ON d.t FROM u", std::nullopt},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(mysql_grant_line_to_definition(c.line), c.definition);
  }
}

// Byte order puts "Accounts" before "orders" because capital A (0x41) is below small o (0x6F), and
// "public" comes first as a prefix of the others. The two rows for public.orders merge into
// "SELECT, INSERT", in the order they were added.
TEST(GrantGroups, ObjectsInByteOrderPrivilegesInRowOrder) {
  GrantGroups groups;
  groups.add("public.orders", "SELECT");
  groups.add("public.orders", "INSERT");
  groups.add("public.Accounts", "SELECT");
  groups.add("public", "USAGE");
  EXPECT_EQ(groups.items(), (std::vector<DbGrant>{{.object = "public", .privileges = "USAGE"},
                                                  {.object = "public.Accounts", .privileges = "SELECT"},
                                                  {.object = "public.orders", .privileges = "SELECT, INSERT"}}));
}

// One leading sign is accepted, so "+4" gives 4 while "+-1" gives 0. Trailing letters make the
// whole text 0 instead of keeping the 12 of "12x". The largest signed 64-bit value is still read,
// but 18446744073709551615 lies beyond it and gives 0.
TEST(SqlServerMajorId, SignedDecimalOrZero) {
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::int64_t>>{
           {"7", 7}, {"-3", -3}, {"+4", 4}, {"12x", 0}, {"-", 0}, {"+-1", 0}, {"", 0},
           {"18446744073709551615", 0}, {"9223372036854775807", 9223372036854775807LL}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(sqlserver_major_id(text), value);
  }
}

}  // namespace
}  // namespace quorvel::db::security

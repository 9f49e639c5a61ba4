/*
 * Pins how names are matched when a schema snapshot is taken: the tests call free functions on
 * literal input, with no database or shared state, and vary letter case, accents and blanks to
 * show which differences count.
 */
#include "schema/snapshot.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace quorvel::schema {
namespace {

TEST(SchemaSelection, FollowsTheConnectionsSchemaSetting) {
  struct Case {
    std::optional<std::string> setting;
    std::string_view schema;
    bool selected;
  };
  // No setting, a star or blanks alone put no limit on the schemas. A lone comma is not blank yet
  // lists no name, so it selects nothing. É and é stay different because only ASCII letters are
  // folded.
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, "public", true},
           {"*", "public", true},
           {"  ", "x", true},
           {"sales, HR", "hr", true},
           {"sales, HR", "Sales", true},
           {"sales, HR", "public", false},
           {",", "public", false},
           {"ÉTÉ", "été", false},
       }) {
    SCOPED_TRACE(c.setting.value_or("(none)") + " / " + std::string(c.schema));
    EXPECT_EQ(schema_is_selected(c.setting, c.schema), c.selected);
  }
}

TEST(SchemaSnapshotIndexes, LeaveOutIndexesNamedLikeAForeignKey) {
  const std::vector<db::ForeignKeyInfo> keys = {{.name = "FK_Orders_Customer"}};
  const std::vector<db::IndexInfo> indexes = {{.name = "fk_orders_customer"}, {.name = "ix_orders_date"}};
  const auto kept = non_foreign_key_indexes(keys, indexes);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].name, "ix_orders_date");
}

TEST(ListedNames, MatchAsciiCaseOnlyAndKeepTheListingsSpelling) {
  const std::vector<std::string> listing = {"Orders", "orders", "Été"};
  // Two listed names match; the first one's spelling is returned.
  EXPECT_EQ(find_listed_name(listing, "ORDERS"), "Orders");
  EXPECT_FALSE(name_not_listed(listing, "orders"));
  EXPECT_EQ(find_listed_name(listing, "éTé"), std::nullopt);
  EXPECT_TRUE(name_not_listed(listing, "Orders "));
  EXPECT_TRUE(name_not_listed({}, ""));
}

TEST(SystemNames, AreComparedAsEachEngineDoes) {
  EXPECT_TRUE(is_sqlserver_snapshot_system_schema("DB_OWNER"));
  EXPECT_TRUE(is_sqlserver_system_database("master"));
  // Database names are compared exactly here, whereas the schema check above ignores case.
  EXPECT_FALSE(is_sqlserver_system_database("Master"));
  EXPECT_TRUE(is_oracle_system_schema("XS$NULL"));
  EXPECT_FALSE(is_postgres_system_schema("PG_CATALOG"));
}

}  // namespace
}  // namespace quorvel::schema

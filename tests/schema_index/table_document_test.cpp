/*
 * Tests the text document made for a table, the choice of columns that go into it, and the cutting
 * of business rules into pieces. Expected documents are written out whole, so any change in
 * section order, headings or trimming fails. Rule text is cut at headings, and rules_by_table then
 * groups the pieces under the dotted names they mention. The tests call plain functions and share
 * no state.
 */
#include "schema_index/table_document.hpp"

#include <gtest/gtest.h>

namespace quorvel::schema_index {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace table_document_test {

db::ColumnInfo column(std::string name, bool pk = false) {
  return db::ColumnInfo{.name = std::move(name), .data_type = "int", .is_primary_key = pk};
}

TEST(TableObjectKind, ClassifiesTheTypeText) {
  // Letter case is ignored, an empty type counts as a table, and view wins when function also
  // appears.
  const std::pair<const char*, TableObjectKind> cases[] = {
      {"base table", TableObjectKind::kTable},  {"VIEW", TableObjectKind::kView},
      {"materialized view", TableObjectKind::kView}, {"Procedure", TableObjectKind::kRoutine},
      {"table function", TableObjectKind::kRoutine}, {"", TableObjectKind::kTable},
      {"VIEW FUNCTION", TableObjectKind::kView}};
  for (const auto& [type, kind] : cases) EXPECT_EQ(table_object_kind(type), kind) << type;
}

TEST(TableDocument, LaysOutSectionsInOrder) {
  const std::vector<db::ColumnInfo> columns = {column("id", true), column("customer_id"), column("region_id"),
                                               column("note")};
  // The keys are listed against the alphabet to tell two orders apart: the table names come out
  // sorted, the arrow lines in key order.
  const std::vector<db::ForeignKeyInfo> keys = {
      db::ForeignKeyInfo{.columns = {"region_id"}, .referenced_table = "regions"},
      db::ForeignKeyInfo{.columns = {"customer_id"}, .referenced_table = "customers"}};
  // The first rule must be trimmed at its ends, and the blank one must leave no trace.
  const std::vector<std::string> rules = {"  ## Paid\nonly paid  ", "  "};
  // The definition of 1000 characters is cut to 800. The column note is missing from the result
  // because the others are key columns.
  EXPECT_EQ(build_table_document("order_items", "BASE TABLE", columns, keys, std::nullopt, &rules,
                                 std::string(1000, 'x') + "  "),
            "Object: Table\nName:\norder_items\nDefinition:\n" + std::string(800, 'x') +
                "\nKeywords:\norder\nitems\nColumns:\nid PK\ncustomer_id\nregion_id\nRelationships:\ncustomers\n"
                "regions\nregion_id -> regions\ncustomer_id -> customers\nBusiness rules:\n## Paid\nonly paid");

  // Blank aliases give no section, a relation without a source column is dropped, and one without
  // a meaning is written as RELATED.
  TableEnrichment enrichment{.description = " Sales ", .purpose = "never shown", .aliases = {" ", ""},
                             .entity_kind = "transaction",
                             .relations = {RelationMeaning{.from_column = "customer_id", .to_table = "customers",
                                                           .to_column = "id", .meaning = "buyer"},
                                           RelationMeaning{.from_column = "", .to_table = "x"},
                                           RelationMeaning{.from_column = "a", .to_table = "t", .to_column = "c"}}};
  // The enriched column moves ahead of the primary key, although it is last in the table.
  enrichment.columns.emplace("note", ColumnEnrichment{.description = "free text", .aliases = {"memo"},
                                                      .role = "dimension", .concepts = {"comment"},
                                                      .aggregations = {"COUNT"}});
  EXPECT_EQ(build_table_document("__Sales__Lines", "VIEW", columns, {}, enrichment, nullptr, std::nullopt),
            "Object: View\nName:\n__Sales__Lines\nDescription:\nSales\nEntity:\ntransaction\nColumns:\n"
            "note dimension free text memo comment COUNT\nid PK\nRelation meanings:\n"
            "customer_id -buyer-> customers.id\na -RELATED-> t.c");
}

TEST(TableDocument, ChoosesKeyColumnsOrTwelvePlainOnes) {
  std::vector<db::ColumnInfo> plain;
  for (int i = 0; i < 30; ++i) plain.push_back(column("c" + std::to_string(100 + i)));
  plain.push_back(column(std::string(33, 'a')));
  EXPECT_EQ(select_document_columns(plain, {}, std::nullopt).size(), 12u);
  EXPECT_EQ(select_document_columns(plain, {}, std::nullopt).front()->name, "c100");

  // A single key column displaces all 31 plain ones, since those are only used when nothing better
  // exists.
  std::vector<db::ColumnInfo> keyed = plain;
  keyed.push_back(column("id", true));
  const auto chosen = select_document_columns(keyed, {}, std::nullopt);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0]->name, "id");

  std::vector<db::ColumnInfo> many;
  db::ForeignKeyInfo key;
  // Key columns have a limit of their own: of these 60, 48 are kept.
  for (int i = 0; i < 60; ++i) {
    many.push_back(column("f" + std::to_string(100 + i)));
    key.columns.push_back("f" + std::to_string(100 + i));
  }
  EXPECT_EQ(select_document_columns(many, {key}, std::nullopt).size(), 48u);
}

TEST(BusinessRulesText, CutsRulesAtHeadings) {
  // Text before the first heading becomes a rule with an empty title. Elsewhere the heading line
  // stays in the rule's text, and a heading with nothing below it is still a rule.
  const std::vector<ParsedRule> expected = {{"", "intro"},
                                            {"Paid orders", "## Paid orders\nuse sales.orders where paid"},
                                            {"Empty", "## Empty"}};
  EXPECT_EQ(parse_business_rules_text("intro\n## Paid orders\nuse sales.orders where paid\n\n## Empty\n"), expected);
  EXPECT_EQ(parse_business_rules_text("intro\r\n## Paid orders\r\nuse sales.orders where paid\r\n\r\n## Empty\r\n"),
            expected);
  EXPECT_TRUE(parse_business_rules_text(" \n\t").empty());
  // Two # signs at the very start of a line make a heading, even without a space after them. The
  // third # goes into the title, and an indented ## is ordinary text.
  EXPECT_EQ(parse_business_rules_text("###x\n ## not a heading"),
            (std::vector<ParsedRule>{{"#x", "###x\n ## not a heading"}}));
}

TEST(BusinessRulesText, FindsDottedReferencesByAsciiRules) {
  // The result is sorted. A part may not start with a digit, and a.b.c yields only its first two
  // parts.
  EXPECT_EQ(rule_table_refs("Join sales.orders to sales.customers; ignore 2024.q1 and a.b.c"),
            (std::vector<std::string>{"a.b", "sales.customers", "sales.orders"}));
  // A letter outside ASCII ends a word, so the match starts after it. A digit does not: 9x9.orders
  // below gives nothing, not x9.orders.
  EXPECT_EQ(rule_table_refs("año.ventas"), std::vector<std::string>{"o.ventas"});
  EXPECT_TRUE(rule_table_refs("x1.2 9x9.orders").empty());
  // A rule that names a table twice is listed once, rules keep their order in the text, and names
  // differing in case stay separate keys.
  const RulesMap map = rules_by_table("## A\nsales.orders and sales.orders\n## B\nSales.Orders\n## C\nsales.orders");
  EXPECT_EQ(map.at("sales.orders"), (std::vector<std::string>{"## A\nsales.orders and sales.orders", "## C\nsales.orders"}));
  EXPECT_EQ(map.at("Sales.Orders").size(), 1u);
}

}  // namespace table_document_test
}  // namespace quorvel::schema_index

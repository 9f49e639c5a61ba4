#include "schema_index/relation_graph.hpp"

#include <gtest/gtest.h>

namespace quorvel::schema_index {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace relation_graph_test {

db::ColumnInfo column(std::string name, bool pk = false) {
  return db::ColumnInfo{.name = std::move(name), .data_type = "int", .is_primary_key = pk};
}

void add_table(IndexTables& tables, std::string name, std::vector<db::ColumnInfo> columns,
               std::vector<db::ForeignKeyInfo> keys = {}) {
  tables.emplace("public." + name, TableIndexEntry{.columns = std::move(columns), .foreign_keys = std::move(keys),
                                                   .schema = "public", .name = name});
}

db::ForeignKeyInfo key(std::string column_name, std::string table) {
  return db::ForeignKeyInfo{.columns = {std::move(column_name)}, .referenced_schema = "public",
                            .referenced_table = std::move(table), .referenced_columns = {"id"}};
}

TEST(RelationGraph, InfersLinksFromColumnNamesAndSetsNodeTypes) {
  IndexTables tables;
  add_table(tables, "orders", {column("id", true), column("customer_id")});
  add_table(tables, "customers", {column("id", true)});
  const RelationGraph graph = infer_relations(tables);
  EXPECT_EQ(graph.at("public.orders").parents, (std::vector<FkRelation>{{"public.customers", "customer_id", "id"}}));
  EXPECT_EQ(graph.at("public.customers").children, (std::vector<FkRelation>{{"public.orders", "customer_id", "id"}}));
  EXPECT_EQ(graph.at("public.orders").type, "table");
  EXPECT_EQ(graph.at("public.customers").type, "entity");
}

TEST(RelationGraph, DeclaredKeysMakeBridgesAndSkipTablesOutsideTheIndex) {
  IndexTables tables;
  add_table(tables, "order_items", {column("order_id"), column("product_id")},
            {key("order_id", "orders"), key("product_id", "products"), key("x", "elsewhere")});
  add_table(tables, "orders", {column("id", true)});
  add_table(tables, "products", {column("ID")});
  const RelationGraph graph = infer_relations(tables);
  EXPECT_EQ(graph.at("public.order_items").type, "bridge");
  EXPECT_EQ(graph.at("public.order_items").parents.size(), 2u);
  EXPECT_EQ(graph.size(), 3u);
}

TEST(RelationGraph, PrefersTheLongerTableNameAndNeverLinksATableToItself) {
  IndexTables tables;
  add_table(tables, "items", {column("id", true), column("items_id")});
  add_table(tables, "order_items", {column("id", true)});
  add_table(tables, "lines", {column("order_items_id")});
  const RelationGraph graph = infer_relations(tables);
  EXPECT_EQ(graph.at("public.lines").parents,
            (std::vector<FkRelation>{{"public.order_items", "order_items_id", "id"}}));
  EXPECT_TRUE(graph.at("public.items").parents.empty());
}

TEST(NameTokens, SplitsAtUnderscoresAndCapitals) {
  EXPECT_EQ(name_tokens("customer_id"), (std::vector<std::string>{"customer", "id"}));
  EXPECT_EQ(name_tokens("CustomerId"), (std::vector<std::string>{"customer", "id"}));
  EXPECT_EQ(name_tokens("orderItemID"), (std::vector<std::string>{"order", "item", "i", "d"}));
  EXPECT_EQ(name_tokens("__"), std::vector<std::string>{"__"});
  EXPECT_TRUE(same_name_or_plural("Order", "orders"));
  EXPECT_FALSE(same_name_or_plural("ord", "ords"));
}

}  // namespace relation_graph_test
}  // namespace quorvel::schema_index

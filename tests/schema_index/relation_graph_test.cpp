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

// A shared index of `tables` with the given version and graph.
SharedIndex shared_index(IndexTables tables, std::uint32_t version, RelationGraph graph) {
  return std::make_shared<SchemaRagIndex>(
      SchemaRagIndex{.version = version, .tables = std::move(tables), .graph = std::move(graph)});
}

TEST(EnsureRelationGraph, RebuildsOnlyAGraphThatCannotBeTrusted) {
  IndexTables declared;
  add_table(declared, "orders", {column("id", true), column("buyer")}, {key("buyer", "customers")});
  add_table(declared, "customers", {column("id", true)});
  IndexTables inferable;
  add_table(inferable, "orders", {column("id", true), column("customer_id")});
  add_table(inferable, "customers", {column("id", true)});
  IndexTables unlinkable;
  add_table(unlinkable, "orders", {column("id", true), column("total")});
  add_table(unlinkable, "notes", {column("ID", true), column("text")});
  struct Case {
    const char* name;
    const IndexTables& tables;
    std::uint32_t version;
    bool graph_given;  // the stored graph is infer_relations' own, else empty
    bool rebuilt;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"declared keys, complete graph", declared, 7, true, false},
           {"declared keys, empty graph", declared, 7, false, true},
           {"inferable names, empty graph", inferable, 7, false, true},
           {"inferable names, complete graph", inferable, 7, true, false},
           {"nothing to link, empty graph", unlinkable, 7, false, false},
           {"older version, complete graph", declared, 6, true, true},
       }) {
    SCOPED_TRACE(c.name);
    const RelationGraph complete = infer_relations(c.tables);
    const SharedIndex given = shared_index(c.tables, c.version, c.graph_given ? complete : RelationGraph{});
    const SharedIndex result = ensure_relation_graph(given);
    EXPECT_EQ(result != given, c.rebuilt);
    EXPECT_EQ(result->graph, c.graph_given || c.rebuilt ? complete : RelationGraph{});
    EXPECT_EQ(result->version, c.version);
    EXPECT_EQ(result->tables, c.tables);
    // The shared index another holder keeps is never changed.
    EXPECT_EQ(given->graph, c.graph_given ? complete : RelationGraph{});
  }
}

TEST(RelationGraphLookups, AnswerForExactKeysOnly) {
  IndexTables tables;
  add_table(tables, "orders", {column("id", true)});
  const RelationGraph graph = infer_relations(tables);
  EXPECT_TRUE(index_has_table(tables, "public.orders"));
  EXPECT_FALSE(index_has_table(tables, "public.Orders"));
  EXPECT_FALSE(index_has_table(IndexTables{}, ""));
  EXPECT_TRUE(graph_has_table(graph, "public.orders"));
  EXPECT_FALSE(graph_has_table(graph, "orders"));
  EXPECT_FALSE(graph_has_table(RelationGraph{}, "public.orders"));
}

TEST(WriteFkRelationList, WritesTheMemberWithEscapedTexts) {
  std::string out;
  write_fk_relation_list(out, "parents", {{"public.\"odd\"", "a,b", "x,y"}, {"public.t", "c", "id"}});
  EXPECT_EQ(out, R"("parents":[{"table":"public.\"odd\"","from":"a,b","to":"x,y"},{"table":"public.t","from":"c","to":"id"}])");
  out.clear();
  write_fk_relation_list(out, "children", {});
  EXPECT_EQ(out, R"("children":[])");
}

// a - b - d, a - c - d, d - e; f alone; g is named by a relation of e but
// has no node of its own.
SchemaRagIndex diamond_index() {
  SchemaRagIndex index;
  auto link = [&](const std::string& child, const std::string& parent) {
    index.graph[child].parents.push_back({parent, "x", "id"});
    index.graph[parent].children.push_back({child, "x", "id"});
  };
  link("s.b", "s.a");
  link("s.c", "s.a");
  link("s.d", "s.c");
  link("s.d", "s.b");
  link("s.e", "s.d");
  index.graph["s.f"];
  index.graph["s.e"].parents.push_back({"s.g", "y", "id"});
  return index;
}

TEST(FindJoinPath, FindsTheShortestChainAndPrefersTheNeighbourThatSortsFirst) {
  const SchemaRagIndex index = diamond_index();
  using Path = std::optional<std::vector<std::string>>;
  struct Case {
    const char* start;
    const char* goal;
    Path path;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"s.a", "s.d", Path({"s.a", "s.b", "s.d"})},
           {"s.d", "s.a", Path({"s.d", "s.b", "s.a"})},
           {"s.e", "s.a", Path({"s.e", "s.d", "s.b", "s.a"})},
           {"s.c", "s.b", Path({"s.c", "s.a", "s.b"})},
           {"s.x", "s.x", Path({"s.x"})},
           {"s.a", "s.f", std::nullopt},
           {"s.a", "s.g", std::nullopt},
           {"s.missing", "s.a", std::nullopt},
       }) {
    SCOPED_TRACE(std::string(c.start) + " -> " + c.goal);
    EXPECT_EQ(find_join_path(index, c.start, c.goal), c.path);
  }
}

TEST(SplitQualifiedName, SplitsAtTheFirstDotOnly) {
  using Split = std::optional<std::pair<std::string_view, std::string_view>>;
  struct Case {
    std::string_view name;
    Split split;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"sales.orders", Split({"sales", "orders"})},
           {"db.sales.orders", Split({"db", "sales.orders"})},
           {"a..b", Split({"a", ".b"})},
           {"orders", std::nullopt},
           {".orders", std::nullopt},
           {"sales.", std::nullopt},
           {"", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_qualified_name(c.name), c.split);
  }
}

}  // namespace relation_graph_test
}  // namespace quorvel::schema_index

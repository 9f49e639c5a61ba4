/*
 * Tests the relation graph in three ways: on small hand-written schemas, on random schemas
 * compared with a plain restatement of the link rule, and on fixed graphs built for path search.
 * Helper functions fill an IndexTables map whose keys are a schema and a table name joined by a
 * dot, and infer_relations turns that map into nodes with parents, children and a type. The later
 * tests pass such tables and graphs to ensure_relation_graph, the key lookups, the list writer and
 * find_join_path. Each test builds its own data, so they can run in any order.
 */
#include "schema_index/relation_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "core/unicode_text.hpp"

namespace quorvel::schema_index {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace relation_graph_test {

db::ColumnInfo column(std::string name, bool pk = false) {
  return db::ColumnInfo{.name = std::move(name), .data_type = "int", .is_primary_key = pk};
}

void add_table(IndexTables& tables, std::string name, std::vector<db::ColumnInfo> columns,
               std::vector<db::ForeignKeyInfo> keys = {}) {
  // The name is copied in both arguments on purpose: their evaluation order is unspecified, so
  // moving it into the entry could leave the key as a bare "public.". A repeated name is dropped,
  // because emplace keeps the entry already there.
  tables.emplace("public." + name, TableIndexEntry{.columns = std::move(columns), .foreign_keys = std::move(keys),
                                                   .schema = "public", .name = name});
}

// The target is fixed to column id in schema public, which matches the keys add_table makes.
db::ForeignKeyInfo key(std::string column_name, std::string table) {
  return db::ForeignKeyInfo{.columns = {std::move(column_name)}, .referenced_schema = "public",
                            .referenced_table = std::move(table), .referenced_columns = {"id"}};
}

TEST(RelationGraph, InfersLinksFromColumnNamesAndSetsNodeTypes) {
  IndexTables tables;
  add_table(tables, "orders", {column("id", true), column("customer_id")});
  add_table(tables, "customers", {column("id", true)});
  const RelationGraph graph = infer_relations(tables);
  // A relation reads as other table, referencing column, referenced column. The word customer
  // before the final id matches customers as its plural. Both ends store the same two columns, and
  // only the table differs between the parent entry and the child entry.
  EXPECT_EQ(graph.at("public.orders").parents, (std::vector<FkRelation>{{"public.customers", "customer_id", "id"}}));
  EXPECT_EQ(graph.at("public.customers").children, (std::vector<FkRelation>{{"public.orders", "customer_id", "id"}}));
  EXPECT_EQ(graph.at("public.orders").type, "table");
  EXPECT_EQ(graph.at("public.customers").type, "entity");
}

TEST(RelationGraph, DeclaredKeysMakeBridgesAndSkipTablesOutsideTheIndex) {
  IndexTables tables;
  // The third key points at a table that is not indexed, so it must add neither a parent nor a
  // node. The column names alone would suggest the same two targets as the declared keys, so the
  // count of two also shows that each link is listed once.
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
  // The column items_id names its own table, which must give no link.
  add_table(tables, "items", {column("id", true), column("items_id")});
  add_table(tables, "order_items", {column("id", true)});
  // Both items, through the word before id, and order_items, through the whole name, fit this
  // column. The longer name has to win.
  add_table(tables, "lines", {column("order_items_id")});
  const RelationGraph graph = infer_relations(tables);
  EXPECT_EQ(graph.at("public.lines").parents,
            (std::vector<FkRelation>{{"public.order_items", "order_items_id", "id"}}));
  EXPECT_TRUE(graph.at("public.items").parents.empty());
}

TEST(NameTokens, SplitsAtUnderscoresAndCapitals) {
  EXPECT_EQ(name_tokens("customer_id"), (std::vector<std::string>{"customer", "id"}));
  EXPECT_EQ(name_tokens("CustomerId"), (std::vector<std::string>{"customer", "id"}));
  // Each capital starts a new token, so ID becomes "i" and "d" and does not count as an id token.
  // A name without any word comes back whole, as "__" does below.
  EXPECT_EQ(name_tokens("orderItemID"), (std::vector<std::string>{"order", "item", "i", "d"}));
  EXPECT_EQ(name_tokens("__"), std::vector<std::string>{"__"});
  EXPECT_TRUE(same_name_or_plural("Order", "orders"));
  // Three letters are too few for a plural match, although the five of Order are enough.
  EXPECT_FALSE(same_name_or_plural("ord", "ords"));
}

// The link rule stated plainly: a column links to the first table, longest
// name first and then by name, that it names as "<name>_id", "id_<name>", or
// by the word before a final "id" or after the first "id" (same word or
// plural), never to its own table.
std::optional<std::string> plainly_linked_table(const IndexTables& tables, const std::string& own_key,
                                                const std::string& column_name) {
  std::vector<std::pair<std::string, std::string>> targets;  // lower-cased name, key
  for (const auto& [key, entry] : tables) {
    // A table can be a link target only if it has a primary key or a column spelled id in any
    // letter case.
    const bool keyed = std::any_of(entry.columns.begin(), entry.columns.end(), [](const db::ColumnInfo& c) {
      return c.is_primary_key || core::unicode_lower(c.name) == "id";
    });
    if (keyed) targets.emplace_back(core::unicode_lower(entry.name), key);
  }
  // Lower-casing can make names equal, for example s0.Order and s1.order. The stable sort keeps
  // such ties in the order the map yields them, so the expected winner is well defined.
  std::stable_sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() > b.first.size() : a.first < b.first;
  });
  const std::string lowered = core::unicode_lower(column_name);
  const std::vector<std::string> tokens = name_tokens(column_name);
  const auto first_id = std::find(tokens.begin(), tokens.end(), "id");
  for (const auto& [name, key] : targets) {
    // The size is in bytes, so usr and bus are never targets here.
    if (key == own_key || name.size() <= 3) continue;
    // Comparing the whole name is what lets order_items_id reach order_items; the word test below
    // sees only items.
    if (lowered == name + "_id" || lowered == "id_" + name) return key;
    // This guards the two lines below: one reads the token before the last, the other the token
    // after the first id.
    if (tokens.size() < 2 || first_id == tokens.end()) continue;
    // With x_order_id the tokens are x, order, id, and the word before the final id gives order.
    // The outer loop decides precedence, so a longer target matched by a word beats a shorter one
    // matched by its whole name.
    if (tokens.back() == "id" && same_name_or_plural(name, tokens[tokens.size() - 2])) return key;
    // With parent_id_users the word after the first id is users. With order_id_old it is old, so
    // that column does not link to order.
    if (first_id + 1 != tokens.end() && same_name_or_plural(name, *(first_id + 1))) return key;
  }
  return std::nullopt;
}

TEST(RelationGraph, InferredLinksFollowThePlainRuleOnRandomSchemas) {
  // The two literals with escapes are split because a hex escape takes in every hex digit after
  // it, and the b and e of ber would be swallowed.
  const std::vector<std::string> names{"order", "orders", "Order", "item", "items", "order_items", "user", "users",
                                       "usr", "status", "statu", "\xC3\x9C" "ber", "\xC3\xBC" "bers", "bus"};
  const std::vector<std::string> shapes{"{}_id", "id_{}", "{}Id", "{}ID", "id{}", "parent_id_{}", "{}_id_old",
                                        "{}", "x_{}_id", "{}_ids"};
  // The fixed seed and plain modulo give the same schemas with every standard library, which
  // uniform_int_distribution does not promise. A failure therefore repeats under the round number
  // it prints.
  std::mt19937 random(46);
  const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 200; ++round) {
    IndexTables tables;
    const int table_count = 2 + static_cast<int>(random() % 8);
    for (int t = 0; t < table_count; ++t) {
      std::vector<db::ColumnInfo> columns;
      // The third outcome adds no id column at all, so about one table in three can never be a
      // target.
      const auto keyed = random() % 3;
      if (keyed == 0) columns.push_back(column("id", true));
      if (keyed == 1) columns.push_back(column("Id"));
      for (int c = 0; c < 3; ++c) {
        std::string shape = pick(shapes);
        shape.replace(shape.find("{}"), 2, pick(names));
        columns.push_back(column(shape));
      }
      // Alternating between s0 and s1 lets the same table name appear under two keys.
      TableIndexEntry entry{.columns = std::move(columns), .foreign_keys = {}, .schema = "s" + std::to_string(t % 2),
                            .name = pick(names)};
      // std::move is only a cast here; the entry is emptied inside emplace, after the key has been
      // built. A key drawn twice is dropped, so a round may hold fewer tables than table_count.
      tables.emplace(entry.schema + "." + entry.name, std::move(entry));
    }
    const RelationGraph graph = infer_relations(tables);
    for (const auto& [key, entry] : tables) {
      std::map<std::string, std::string> expected;  // column, linked key
      for (const auto& c : entry.columns) {
        // Primary key columns are left out of the expected links, so the graph may not link from
        // them either.
        if (c.is_primary_key) continue;
        if (const auto linked = plainly_linked_table(tables, key, c.name)) expected[c.name] = *linked;
      }
      std::map<std::string, std::string> inferred;
      for (const FkRelation& parent : graph.at(key).parents) inferred[parent.from] = parent.table;
      EXPECT_EQ(inferred, expected) << "round " << round << ", table " << key;
    }
  }
}

// A shared index of `tables` with the given version and graph.
SharedIndex shared_index(IndexTables tables, std::uint32_t version, RelationGraph graph) {
  return std::make_shared<SchemaRagIndex>(
      SchemaRagIndex{.version = version, .tables = std::move(tables), .graph = std::move(graph)});
}

TEST(EnsureRelationGraph, RebuildsOnlyAGraphThatCannotBeTrusted) {
  IndexTables declared;
  // No table is called buyer, so only the declared key can produce this link, unlike customer_id
  // in the next schema.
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
    // A reference to one of the locals above, which must outlive the loop.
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
    // This compares pointers: a graph that is kept must come back as the very same shared object,
    // not as an equal copy.
    EXPECT_EQ(result != given, c.rebuilt);
    // infer_relations gives even unlinked tables a node, so for the unlinkable schema an empty
    // result differs from a rebuilt one.
    EXPECT_EQ(result->graph, c.graph_given || c.rebuilt ? complete : RelationGraph{});
    // A rebuild leaves the version alone, even for the case with version 6.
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
  // The result is a bare object member without braces. Quotes are escaped, while a comma inside a
  // column text stays as it is.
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
    // Both directions are stored, and operator[] creates whichever node does not exist yet.
    index.graph[child].parents.push_back({parent, "x", "id"});
    index.graph[parent].children.push_back({child, "x", "id"});
  };
  link("s.b", "s.a");
  link("s.c", "s.a");
  // The link to s.c is added before the one to s.b, so the parents of s.d are not stored in sorted
  // order. A search that simply took them as stored would go through s.c and fail the test.
  link("s.d", "s.c");
  link("s.d", "s.b");
  link("s.e", "s.d");
  index.graph["s.f"];
  // Only s.e knows of s.g: there is no child entry pointing back.
  index.graph["s.e"].parents.push_back({"s.g", "y", "id"});
  return index;
}

TEST(FindJoinPath, FindsTheShortestChainAndPrefersTheNeighbourThatSortsFirst) {
  // Links are followed both ways: from s.c to s.b the route through the parent s.a and the one
  // through the child s.d are equally long, and s.a sorts first. Equal ends give a path of one
  // even without a node, but s.g is unreachable although s.e names it.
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
  // Both sides of the first dot must be non-empty, yet the right side may itself contain or begin
  // with dots.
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

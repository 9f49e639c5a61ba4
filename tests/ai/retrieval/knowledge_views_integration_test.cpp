// What the assistant's tools read of an index over the real binary's
// standard input and output: the relation graph and the semantic-model view
// merged with the older catalog, on an index built by the binary and given
// knowledge the way the index writers save it.

#include <gtest/gtest.h>

#include <functional>

#include "ai/retrieval/knowledge_fixture.hpp"
#include "core/json.hpp"
#include "schema_index/index_store.hpp"
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace knowledge_views_test {
namespace {

namespace fs = std::filesystem;
using core::Json;
using schema_index::ColumnEnrichment;
using schema_index::SchemaRagIndex;
using schema_index::TableEnrichment;

std::string id_args(std::string_view id) { return Json{{"connectionId", id}}.dump(); }

// Each test runs the binary on a home of its own and may also read or write the files beneath it
// directly. home is declared before app because app is built from its path and, as members are
// destroyed in reverse order, is gone before the directory object.
class KnowledgeViews : public ::testing::Test {
 protected:
  fs::path profile() { return app.data_dir() / "guest"; }
  void build(const Json& payload) { ASSERT_TRUE(app.call("ai_schema_index_build", Json{{"payload", payload}}.dump()).ok); }
  // Changes the saved index of `id` as a writer of the index would.
  template <typename Change>
  void change_index(std::string_view id, Change change) {
    // The state is local, so nothing held in it by an earlier change can stand in for the saved
    // index. The change is made on an index this function owns and reaches the files with the
    // save.
    schema_index::SchemaIndexState state;
    SchemaRagIndex index = schema_index::take_or_clone_schema_index(schema_index::load_schema_index(state, profile(), id));
    change(index);
    schema_index::save_schema_index(state, profile(), index);
  }
  void write_catalog(std::string_view id, const Json& catalog) {
    testing::write_file_text(profile() / "schema-rag" / id / "semantic-catalog.json", catalog.dump());
  }
  Json semantic_model(std::string_view id = "shop") { return app.ok("ai_schema_semantic_model", id_args(id)); }

  testing::TempDir home;
  testing::QuorvelProcess app{home.path()};
};

// Five edges come out: three declared foreign keys, and two inferred from customer_id in
// sales.orders and order_summary. An edge counts at both ends, so the degrees 3, 2, 2, 1, 1, 1 and
// 0 add up to 10.
TEST_F(KnowledgeViews, TheGraphListsEveryTableMostConnectedFirst) {
  build(testing::knowledge_payload("shop"));
  // The raw line is kept so that the comparison covers the order of keys too. Its id is 2 because
  // the build was the first request.
  std::string line = app.call_line("ai_schema_graph", id_args("shop"));
  // The time differs from run to run, so a placeholder replaces it. 13 is the length of the
  // searched text, which puts stamp on the first character of the value; the next quote ends it.
  const std::size_t stamp = line.find(R"("indexedAt":")") + 13;
  line.replace(stamp, line.find('"', stamp) - stamp, "{indexedAt}");
  // Reviewed by hand: declared and inferred links, the bridge and the
  // entities, degrees descending with ties in key order, the unrelated
  // table last, each relation counted once.
  EXPECT_EQ(line,
            R"({"id":2,"ok":{"connectionId":"shop","database":"shop_db","dbType":"postgresql","tableCount":7,)"
            R"("edgeCount":5,"indexedAt":"{indexedAt}","nodes":[{"table":"public.customers","type":"entity",)"
            R"("parents":[],"children":[{"table":"public.order_summary","from":"customer_id","to":"id"},)"
            R"({"table":"public.orders","from":"customer_id","to":"id"},{"table":"sales.orders","from":"customer_id",)"
            R"("to":"id"}],"degree":3},{"table":"public.order_items","type":"bridge","parents":[{"table":"public.orders",)"
            R"("from":"order_id","to":"id"},{"table":"public.products","from":"product_id","to":"id"}],"children":[],)"
            R"("degree":2},{"table":"public.orders","type":"table","parents":[{"table":"public.customers",)"
            R"("from":"customer_id","to":"id"}],"children":[{"table":"public.order_items","from":"order_id","to":"id"}],)"
            R"("degree":2},{"table":"public.order_summary","type":"table","parents":[{"table":"public.customers",)"
            R"("from":"customer_id","to":"id"}],"children":[],"degree":1},{"table":"public.products","type":"entity",)"
            R"("parents":[],"children":[{"table":"public.order_items","from":"product_id","to":"id"}],"degree":1},)"
            R"({"table":"sales.orders","type":"table","parents":[{"table":"public.customers","from":"customer_id",)"
            R"("to":"id"}],"children":[],"degree":1},{"table":"public.wide_metrics","type":"table","parents":[],)"
            R"("children":[],"degree":0}]}})");
}

TEST_F(KnowledgeViews, ConnectionsWithoutAnIndexOrTablesAnswerNull) {
  EXPECT_EQ(app.ok("ai_schema_graph", id_args("never")), Json());
  EXPECT_EQ(app.ok("ai_schema_semantic_model", id_args("never")), Json());
  Json empty = testing::knowledge_payload("empty");
  empty["tables"] = Json::array();
  build(empty);
  // The catalog describes a table that the index does not have. Both answers stay null, so a
  // catalog alone does not bring up a view.
  write_catalog("empty", Json{{"tables", {{"public.orders", {{"description", "Orders"}}}}}});
  EXPECT_EQ(app.ok("ai_schema_graph", id_args("empty")), Json());
  EXPECT_EQ(app.ok("ai_schema_semantic_model", id_args("empty")), Json());
  EXPECT_FALSE(fs::exists(profile() / "schema-rag" / "never"));
}

// Takes the connection fields from knowledge_payload and replaces its tables. The names exercise
// the key order: Orders and orders differ in case alone, and two others have an underscore where
// orders has a letter or ends.
Json model_payload() {
  using testing::column;
  Json payload = testing::knowledge_payload("model");
  payload["tables"] = Json::array();
  for (const char* name : {"orders_archive", "Orders", "orders", "order_items"}) {
    payload["tables"].push_back(Json{{"schema", "public"}, {"name", name}, {"tableType", "BASE TABLE"},
                                     {"columns", {column("id", "int4", true), column("total", "numeric")}}});
  }
  payload["tables"].push_back(
      Json{{"schema", "public"}, {"name", "report"}, {"tableType", "VIEW"}, {"columns", {column("total", "numeric")}}});
  return payload;
}

// total alone gets a column entry, so id is missing from the view's columns. The alias is given
// twice, and the view is expected to keep both.
TableEnrichment full_enrichment() {
  TableEnrichment enrichment;
  enrichment.description = "Orders placed";
  enrichment.purpose = "Sales";
  enrichment.aliases = {"purchases", "purchases"};
  enrichment.keywords = {"sale"};
  enrichment.entity_kind = "transaction";
  enrichment.concepts = {"revenue"};
  enrichment.columns["total"] = ColumnEnrichment{.description = "Order total",
                                                 .aliases = {},
                                                 .role = "measure",
                                                 .concepts = {"revenue"},
                                                 .aggregations = {"SUM"}};
  return enrichment;
}

// The table of `key` in a view, without its document.
Json view_table(const Json& view, std::string_view key) {
  // table is a copy, so erasing the document leaves the view whole; the merge test compares that
  // text separately at its end. A missing table gives null, whose dump matches no expected text.
  for (Json table : view["tables"]) {
    if (table["table"] == key) {
      table.erase("document");
      return table;
    }
  }
  return Json();
}

// entityKind and concepts are absent because the view leaves them out when empty, while
// description, aliases and the other keys here appear even when blank. The table has two columns,
// but nothing is known about either.
constexpr std::string_view kBareOrders =
    R"({"table":"public.orders","schema":"public","name":"orders","tableType":"BASE TABLE","description":"",)"
    R"("purpose":"","aliases":[],"keywords":[],"hasEmbedding":false,"hasEnrichment":false,"columns":[]})";

TEST_F(KnowledgeViews, TheSemanticModelMergesEnrichmentWithTheOlderCatalog) {
  build(model_payload());
  struct Case {
    std::string_view name;
    std::function<void(SchemaRagIndex&)> enrich;
    Json catalog;  // null: no file
    std::string_view source;
    int enriched;
    std::string_view orders;  // public.orders without its document
    std::string_view report;  // public.report without its document ("" when not checked)
  };
  // A catalog table that matches the index counts towards source even if it gives nothing; a
  // catalog that does not parse counts as none. In the fourth case enrichedCount is 2:
  // public.orders from the index and public.report from the catalog. public.ghost is not in the
  // index and adds neither a table nor a count.
  const std::vector<Case> cases{
      {"nothing known", [](SchemaRagIndex&) {}, Json(), "index", 0, kBareOrders, ""},
      {"a catalog table that gives nothing", [](SchemaRagIndex&) {}, Json{{"tables", {{"public.orders", Json::object()}}}},
       "catalog", 0, kBareOrders, ""},
      {"a catalog that does not parse", [](SchemaRagIndex&) {},
       Json{{"tables", {{"public.orders", {{"description", nullptr}}}}}}, "index", 0, kBareOrders, ""},
      {"an enriched table and a catalog entry for another",
       [](SchemaRagIndex& index) { index.tables["public.orders"].enrichment = full_enrichment(); },
       Json{{"tables", {{"public.report", {{"description", " Report "}, {"aliases", {"rep"}}, {"columns", {{"total", Json::object()}}}}},
                        {"public.ghost", {{"description", "none"}}}}}},
       "index+catalog", 2,
       R"({"table":"public.orders","schema":"public","name":"orders","tableType":"BASE TABLE",)"
       R"("description":"Orders placed","purpose":"Sales","aliases":["purchases","purchases"],"keywords":["sale"],)"
       R"("entityKind":"transaction","concepts":["revenue"],"hasEmbedding":false,"hasEnrichment":true,)"
       R"("columns":[{"name":"total","description":"Order total","aliases":[],"role":"measure",)"
       R"("concepts":["revenue"],"aggregations":["SUM"]}]})",
       R"({"table":"public.report","schema":"public","name":"report","tableType":"VIEW","description":" Report ",)"
       R"("purpose":"","aliases":["rep"],"keywords":[],"hasEmbedding":false,"hasEnrichment":true,)"
       R"("columns":[{"name":"total","description":"","aliases":[]}]})"},
      {"a catalog description over a blank one; silent columns left out",
       [](SchemaRagIndex& index) {
         // The catalog fills blanks and does not replace values: a description of mere whitespace
         // gives way to the catalog's, but the aliases stay and ignored does not appear.
         TableEnrichment enrichment = full_enrichment();
         enrichment.description = " \t";
         // With neither description nor alias, total drops out of the view, although its role,
         // concepts and aggregation remain.
         enrichment.columns["total"].description.clear();
         // The index supplies the alias key, and the catalog the missing description Key; the
         // catalog's own alias is not taken.
         enrichment.columns["id"] = ColumnEnrichment{.description = "", .aliases = {"key"}, .role = "", .concepts = {},
                                                     .aggregations = {}};
         index.tables["public.orders"].enrichment = enrichment;
         // A default-constructed vector is enough to turn hasEmbedding true.
         index.tables["public.orders"].embedding = schema_index::StoredVector{};
       },
       Json{{"tables", {{"public.orders", {{"description", "From the catalog"}, {"aliases", {"ignored"}},
                                           {"columns", {{"id", {{"description", "Key"}, {"aliases", {"no"}}}}}}}}}}},
       "index+catalog", 1,
       R"({"table":"public.orders","schema":"public","name":"orders","tableType":"BASE TABLE",)"
       R"("description":"From the catalog","purpose":"Sales","aliases":["purchases","purchases"],"keywords":["sale"],)"
       R"("entityKind":"transaction","concepts":["revenue"],"hasEmbedding":true,"hasEnrichment":true,)"
       R"("columns":[{"name":"id","description":"Key","aliases":["key"]}]})",
       ""},
      {"an entity kind alone still waits for enrichment",
       [](SchemaRagIndex& index) {
         // The view passes the kind on, but hasEnrichment stays false and enrichedCount stays 0.
         TableEnrichment enrichment;
         enrichment.entity_kind = "transaction";
         index.tables["public.orders"].enrichment = enrichment;
       },
       Json(), "index", 0,
       R"({"table":"public.orders","schema":"public","name":"orders","tableType":"BASE TABLE","description":"",)"
       R"("purpose":"","aliases":[],"keywords":[],"entityKind":"transaction","hasEmbedding":false,)"
       R"("hasEnrichment":false,"columns":[]})",
       ""}};
  schema_index::SchemaIndexState state;
  // A copy of the index as built. Assigning it first in each change keeps one case's enrichment
  // out of the next.
  const SchemaRagIndex built = *schema_index::load_schema_index(state, profile(), "model");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change_index("model", [&](SchemaRagIndex& index) {
      index = built;
      c.enrich(index);
    });
    const fs::path catalog = profile() / "schema-rag" / "model" / "semantic-catalog.json";
    // Clears the previous case's catalog; for a missing file remove just returns false, so the
    // first case gets through.
    fs::remove(catalog);
    if (!c.catalog.is_null()) {
      std::string text = c.catalog.dump();
      // The extra comma makes the file invalid JSON. The later check looks for the dump at
      // position 0, so it holds for this text as well.
      if (c.name == "a catalog that does not parse") text += ",";
      testing::write_file_text(catalog, text);
    }
    const Json view = semantic_model("model");
    EXPECT_EQ(view["source"], c.source);
    EXPECT_EQ(view["enrichedCount"], c.enriched);
    EXPECT_EQ(view["tableCount"], 5);
    EXPECT_EQ(view_table(view, "public.orders").dump(), c.orders);
    if (!c.report.empty()) {
      EXPECT_EQ(view_table(view, "public.report").dump(), c.report);
    }
    if (!c.catalog.is_null()) {
      EXPECT_EQ(testing::read_file_text(catalog).rfind(c.catalog.dump(), 0), 0u);  // left as written
    }
  }
  // The files are as the last case left them, with no catalog and an entity kind alone, hence
  // source index and a count of 0.
  const Json view = semantic_model("model");
  EXPECT_EQ(view.dump().rfind(R"({"connectionId":"model","database":"shop_db","dbType":"postgresql","tableCount":5,)"
                              R"("enrichedCount":0,"source":"index","tables":[{"table":"public.Orders",)",
                              0),
            0u);
  std::vector<std::string> keys;
  for (const Json& table : view["tables"]) keys.push_back(table["table"]);
  // Keys sort by byte value: capital O precedes small o, the underscore precedes s, so order_items
  // comes before orders, and orders precedes orders_archive as its prefix.
  EXPECT_EQ(keys, (std::vector<std::string>{"public.Orders", "public.order_items", "public.orders",
                                            "public.orders_archive", "public.report"}));
  // Index 2 is public.orders in the order just checked; the view must carry its document unchanged
  // from the build.
  EXPECT_EQ(view["tables"][2]["document"], built.tables.at("public.orders").document);
}

}  // namespace
}  // namespace knowledge_views_test
}  // namespace quorvel

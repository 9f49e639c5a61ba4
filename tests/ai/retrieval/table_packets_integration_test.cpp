// Table packets over the real binary's standard input and output, on an
// index built by the binary and given enrichment and a profile the way the
// index writers save them: one packet checked whole, which names resolve,
// the join texts in both directions, cut descriptions, date and time
// columns, and keys left out when empty.

#include <gtest/gtest.h>

#include "ai/retrieval/knowledge_fixture.hpp"
#include "core/json.hpp"
#include "schema_index/index_store.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace table_packets_test {
namespace {

namespace fs = std::filesystem;
using core::Json;
using schema_index::ColumnEnrichment;
using schema_index::SchemaRagIndex;
using schema_index::TableEnrichment;

// Counts pieces, not bytes: repeating a two-byte character 160 times gives 160 characters in 320
// bytes, which the description limit test relies on.
std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Fills each list past its limit, so the packet has something to cut: the table lists hold five
// entries where four are kept, and "fifth" must not show up in the answer. The blanks and line
// break around the description are there to be trimmed.
TableEnrichment orders_enrichment() {
  TableEnrichment enrichment;
  enrichment.description = "  Orders placed by customers in the web shop.\n";
  enrichment.purpose = "Sales reporting";
  enrichment.aliases = {"purchases", "sales orders", "buys", "checkouts", "fifth"};
  enrichment.keywords = {"order", "sale", "checkout", "basket", "fifth"};
  enrichment.entity_kind = "transaction";
  enrichment.concepts = {"revenue", "sales", "volume", "basket size", "fifth"};
  // Column lists have their own limits: of these three aliases two survive, and of the five
  // aggregations four.
  enrichment.columns["total"] = ColumnEnrichment{.description = "Order total in euros",
                                                 .aliases = {"amount", "value", "sum"},
                                                 .role = "measure",
                                                 .concepts = {"revenue"},
                                                 .aggregations = {"SUM", "AVG", "MIN", "MAX", "COUNT"}};
  // A second measure: paths of one foreign key come in column-name order.
  enrichment.columns["discount"] = ColumnEnrichment{.description = "Discount granted", .aliases = {}, .role = "measure",
                                                    .concepts = {}, .aggregations = {"AVG"}};
  enrichment.columns["customer_id"] =
      ColumnEnrichment{.description = "Who placed the order", .aliases = {}, .role = "customer", .concepts = {},
                       .aggregations = {}};
  // An enrichment with nothing in it still makes id a definition column, printed with an empty
  // description and no role.
  enrichment.columns["id"] = ColumnEnrichment{};
  return enrichment;
}

class TablePackets : public ::testing::Test {
 protected:
  // Lets the binary build the index, then loads it from the profile, adds enrichment and a
  // profile, and saves it back before the first packet request. A failed build stops here, and
  // GoogleTest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(app.call("ai_schema_index_build", Json{{"payload", testing::knowledge_payload("shop")}}.dump()).ok);
    schema_index::SchemaIndexState state;
    const fs::path profile = app.data_dir() / "guest";
    SchemaRagIndex index =
        schema_index::take_or_clone_schema_index(schema_index::load_schema_index(state, profile, "shop"));
    index.tables["public.orders"].enrichment = orders_enrichment();
    TableEnrichment customers;
    customers.description = "People who buy";
    customers.entity_kind = "party";
    index.tables["public.customers"].enrichment = customers;
    TableEnrichment products;
    // Trims to 200 characters, 199 times "p" and a "q", which is over the limit of 160.
    products.description = " " + repeated("p", 199) + "q ";
    index.tables["public.products"].enrichment = products;
    TableEnrichment wide;
    // Exactly 160 characters but 320 bytes, so a limit counted in bytes would cut it.
    wide.description = repeated("\u00E9", 160);
    index.tables["public.wide_metrics"].enrichment = wide;
    schema_index::TableProfile profile_of_orders;
    profile_of_orders.table = "public.orders";
    profile_of_orders.row_count = 120;
    profile_of_orders.measured_at = "2026-12-01T08:00:00Z";
    // The domain left unset here must be missing from the packet's profile, not written as null.
    profile_of_orders.columns.push_back(schema_index::ColumnProfile{.column = "total",
                                                                    .null_rate = 0.25,
                                                                    .distinct_count = 90,
                                                                    .min = "1.00",
                                                                    .max = "99.00",
                                                                    .avg = 50.5,
                                                                    .domain = std::nullopt});
    index.tables["public.orders"].profile = profile_of_orders;
    // The binary sees the changes only through this save, since the index edited above belongs to
    // the test process.
    schema_index::save_schema_index(state, profile, index);
  }

  Json packets(const std::vector<std::string>& names, std::string_view id = "shop") {
    return app.ok("ai_schema_table_packets",
                  Json{{"request", {{"connectionId", id}, {"tables", names}}}}.dump())["packets"];
  }
  // Keeps just the table keys, in answer order, for tests about which names resolve and not about
  // packet contents.
  std::vector<std::string> packet_tables(const std::vector<std::string>& names, std::string_view id = "shop") {
    std::vector<std::string> out;
    for (const Json& packet : packets(names, id)) out.push_back(packet["table"]);
    return out;
  }
  // For names that resolve: with an empty answer there is no element 0 to take.
  Json packet(std::string_view name) { return packets({std::string(name)}).at(0); }

  testing::TempDir home;
  testing::QuorvelProcess app{home.path()};
};

// Comparing the dumped text fixes the order of keys and entries too. In a definition column,
// description and aliases stay even when empty, while role, concepts and aggregations disappear,
// as the entry for id shows.
TEST_F(TablePackets, ThePacketOfOrdersHoldsEveryPart) {
  // Reviewed against the packet's rules field by field: trimmed
  // description, four of each list, definition columns in name order with
  // empty parts left out, neighbours best ranked with their join texts,
  // analytical paths in measure-column order, the profile as stored, and
  // the date and time columns without the interval.
  EXPECT_EQ(packets({"public.orders"}).dump(),
            R"([{"table":"public.orders","schema":"public","name":"orders",)"
            R"("description":"Orders placed by customers in the web shop.","aliases":["purchases","sales orders",)"
            R"("buys","checkouts"],"keywords":["order","sale","checkout","basket"],"entityKind":"transaction",)"
            R"("concepts":["revenue","sales","volume","basket size"],"definitionColumns":[{"name":"customer_id",)"
            R"("description":"Who placed the order","aliases":[],"role":"customer"},{"name":"discount",)"
            R"("description":"Discount granted","aliases":[],"role":"measure","aggregations":["AVG"]},)"
            R"({"name":"id","description":"","aliases":[]},{"name":"total","description":"Order total in euros",)"
            R"("aliases":["amount","value"],"role":"measure","concepts":["revenue"],)"
            R"("aggregations":["SUM","AVG","MIN","MAX"]}],"neighbors":[{"table":"public.order_items",)"
            R"("description":"","via":"public.order_items.order_id -> id"},{"table":"public.customers",)"
            R"("description":"People who buy","via":"customer_id -> public.customers.id"}],)"
            R"p("analyticalPaths":["customer → AVG(orders.discount)","customer → SUM(orders.total)"],)p"
            R"("profile":{"table":"public.orders","rowCount":120,"measuredAt":"2026-12-01T08:00:00Z",)"
            R"("columns":[{"column":"total","nullRate":0.25,"distinctCount":90,"min":"1.00","max":"99.00",)"
            R"("avg":50.5}]},"temporalColumns":[{"name":"created_at","dataType":"TIMESTAMP WITH TIME ZONE"},)"
            R"({"name":"due","dataType":"date"}]}])");
}

TEST_F(TablePackets, RequestedNamesResolveToAtMostSixDistinctTables) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> tables;
  };
  // The limit of six applies to the names asked for, before lookup: in the second case "ghost",
  // the blank, "public.ghost", "x" and "y" use up places, so public.customers in seventh place is
  // lost. A bare name resolves when one schema has it, as with Order_Items, but "orders" exists in
  // public and in sales and gives nothing. An unknown schema such as crm doesn't fall back to the
  // bare name. Surrounding blanks are trimmed, the wide Unicode space included.
  const std::vector<Case> cases{
      {{"public.customers", "public.orders", "public.order_items", "public.products", "sales.orders",
        "public.order_summary", "public.wide_metrics"},
       {"public.customers", "public.orders", "public.order_items", "public.products", "sales.orders",
        "public.order_summary"}},
      {{"ghost", " ", "public.ghost", "public.orders", "x", "y", "public.customers"}, {"public.orders"}},
      {{"public.orders", "PUBLIC.ORDERS", "orders", "Public.Orders"}, {"public.orders"}},
      {{"Order_Items", "products", "public.products"}, {"public.order_items", "public.products"}},
      {{"orders"}, {}},
      {{"sales.orders", "SALES.orders"}, {"sales.orders"}},
      {{"crm.orders", "public.", ".orders"}, {}},
      {{" \t public.products\u3000"}, {"public.products"}},
      {{}, {}}};
  for (const Case& c : cases) {
    // Adds the requested names to a failure message, as the cases share one expectation.
    SCOPED_TRACE(::testing::PrintToString(c.names));
    EXPECT_EQ(packet_tables(c.names), c.tables);
  }
  // A request without tables is valid and means an empty list; an explicit null is refused, as the
  // last test checks.
  EXPECT_EQ(app.ok("ai_schema_table_packets", R"({"request":{"connectionId":"shop"}})").dump(), R"({"packets":[]})");
}

// Keys that differ only in case: the smallest in byte order, on every call.
TEST_F(TablePackets, ACaseInsensitiveMatchTakesTheSmallestKey) {
  Json payload = testing::knowledge_payload("cases");
  payload["tables"] = Json::array();
  // The lower-case name goes in first, so taking the first table stored would give a different
  // answer from taking the smallest key.
  for (const char* name : {"orders", "ORDERS", "Orders"}) {
    payload["tables"].push_back(Json{{"schema", "public"}, {"name", name}, {"tableType", "BASE TABLE"},
                                     {"columns", {testing::column("id", "int4", true)}}});
  }
  ASSERT_TRUE(app.call("ai_schema_index_build", Json{{"payload", payload}}.dump()).ok);
  for (int call = 0; call < 3; ++call) {
    // Upper case sorts before lower case in bytes, so public.ORDERS is the smallest key.
    // "Public.orders" has no exact match and goes there, "public.Orders" matches its own key
    // exactly, and "PUBLIC.ORDERs" lands on public.ORDERS again and is dropped as a duplicate.
    EXPECT_EQ(packet_tables({"Public.orders", "public.Orders", "PUBLIC.ORDERs"}, "cases"),
              (std::vector<std::string>{"public.ORDERS", "public.Orders"}));
  }
}

// The arrow runs from the referencing column to the referenced one whichever table is asked about.
// Columns of the packet's own table stand bare, and those of the neighbour carry its full key.
TEST_F(TablePackets, NeighboursNameTheJoinFromEitherSide) {
  const Json orders = packet("public.orders");
  const Json customers = packet("public.customers");
  auto via_of = [](const Json& packet, std::string_view table) {
    for (const Json& neighbour : packet["neighbors"]) {
      if (neighbour["table"] == table) return neighbour["via"].get<std::string>();
    }
    return std::string("(none)");
  };
  EXPECT_EQ(via_of(orders, "public.customers"), "customer_id -> public.customers.id");
  EXPECT_EQ(via_of(customers, "public.orders"), "public.orders.customer_id -> id");
  EXPECT_EQ(via_of(customers, "sales.orders"), "sales.orders.customer_id -> id");  // inferred
  EXPECT_EQ(via_of(orders, "public.order_items"), "public.order_items.order_id -> id");
}

TEST_F(TablePackets, DescriptionsAreCutAndEmptyPartsLeftOut) {
  // The ellipsis counts towards the limit: 159 characters plus the ellipsis make 160.
  EXPECT_EQ(packet("public.products")["description"], repeated("p", 159) + "\u2026");
  EXPECT_EQ(packet("public.wide_metrics")["description"], repeated("\u00E9", 160));
  // Aliases, keywords and definitionColumns are written as empty lists, and a neighbour without a
  // description gets an empty string; the optional keys are left out altogether.
  EXPECT_EQ(packet("public.products").dump(),
            R"({"table":"public.products","schema":"public","name":"products","description":")" + repeated("p", 159) +
                "\u2026" + R"(","aliases":[],"keywords":[],"definitionColumns":[],"neighbors":[{"table":)"
                R"("public.order_items","description":"","via":"public.order_items.product_id -> id"}]})");
  // SetUp gives sales.orders neither enrichment nor a profile, so its packet shows what remains
  // without them.
  const Json bare = packet("sales.orders");
  EXPECT_EQ(bare["description"], "");
  for (const char* absent : {"entityKind", "concepts", "analyticalPaths", "profile", "temporalColumns"}) {
    EXPECT_FALSE(bare.contains(absent)) << absent;
  }
  EXPECT_EQ(packet("public.customers")["temporalColumns"].dump(), R"([{"name":"signed_up","dataType":"datetimeoffset"}])");
}

// A missing index is an empty answer here, not an error as in ai_retrieve_schema_context, and
// asking must not create a folder for the connection.
TEST_F(TablePackets, AConnectionNeverIndexedGivesNoPackets) {
  EXPECT_EQ(packet_tables({"public.orders"}, "never"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(app.data_dir() / "guest" / "schema-rag" / "never"));
  EXPECT_EQ(app.err("ai_schema_table_packets", R"({"request":{"tables":[]}})"),
            "invalid args `request` for command `ai_schema_table_packets`: missing field `connectionId`");
  // rfind from position 0 tests for a prefix, so the wording after it is left open.
  EXPECT_EQ(app.err("ai_schema_table_packets", R"({"request":{"connectionId":"shop","tables":null}})")
                .rfind("invalid args `request`", 0),
            0u);
}

}  // namespace
}  // namespace table_packets_test
}  // namespace quorvel

/*
 * Checks how model replies about database tables become stored enrichment, and how tables are
 * picked for the next round. The first test works in memory and reads JSON straight into a
 * TableEnrichment. The fixture tests go through an index saved in a temporary folder: they write
 * entries, call the merge or the selection, then load the index again to see what was kept.
 * Attempt counts tie the two calls together, since the merge raises them and the selection reads
 * and adjusts them.
 */
#include "ai/enrichment/enrichment_merge.hpp"

#include <gtest/gtest.h>

#include "ai/enrichment/enrichment_selection.hpp"
#include "schema_index/business_rules.hpp"
#include "schema_index/index_store.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ai {
namespace enrichment_merge_test {

namespace fs = std::filesystem;
using schema_index::ColumnEnrichment;
using schema_index::RelationMeaning;
using schema_index::TableEnrichment;
using schema_index::TableIndexEntry;

TableEnrichment from(const std::string& text) { return enrichment_from_reply(core::parse_json(text)); }

// What a reply object lands as: spellings, lists, columns and relations.
TEST(EnrichmentReading, RepliesAreReadLeniently) {
  // A list may come as one comma-separated string, which is split, trimmed and rid of empty
  // pieces. In a real array the number 5 and the blank string are skipped, and the rest is kept.
  EXPECT_EQ(from(R"({"aliases":" a , b,, c ","keywords":["k",5," "],"entity_kind":"event","purpose":" p "})"),
            (TableEnrichment{.purpose = "p", .aliases = {"a", "b", "c"}, .keywords = {"k"}, .entity_kind = "event"}));
  // The camel-case key is taken as soon as it is present, even when null, so the "event" under the
  // other spelling is not used. A description that is a number counts as none, which leaves the
  // enrichment empty.
  EXPECT_EQ(from(R"({"entityKind":null,"entity_kind":"event","description":7})"), TableEnrichment{});
  const TableEnrichment columns = from(
      R"({"columns":[{"name":" ","role":"x"},{"name":"a","aggregations":["SUM"]},)"
      R"({"name":"b","aliases":["1","2","3","4","5"],"concepts":"c1,c2,c3,c4,c5","aggregations":["S","A","M","X","Y"]},)"
      R"({"name":"c","description":"first"},{"name":"d","role":"time"},{"name":"c","description":"second"},)"
      R"({"name":"g","role":"late"},{"name":"h","role":"late"}]})");
  // A blank name is dropped, and so is "a", which brings nothing but aggregations. For "b" the
  // lists are cut to two aliases, four concepts and four aggregations. The later "c" replaces the
  // earlier one, and "g" and "h", the seventh and eighth elements, do not land.
  EXPECT_EQ(columns.columns,
            (schema_index::ColumnEnrichments{
                {"b", ColumnEnrichment{.aliases = {"1", "2"}, .concepts = {"c1", "c2", "c3", "c4"},
                                       .aggregations = {"S", "A", "M", "X"}}},
                {"c", ColumnEnrichment{.description = "second"}},
                {"d", ColumnEnrichment{.role = "time"}}}));
  // Columns may also be an object keyed by name. The key is trimmed, and a column with nothing in
  // it, such as "x", is left out.
  EXPECT_EQ(from(R"({"columns":{" total ":{"role":"measure"},"x":{}}})").columns,
            (schema_index::ColumnEnrichments{{"total", ColumnEnrichment{.role = "measure"}}}));
  const TableEnrichment relations = from(
      R"({"relations":[{"fromColumn":"a"},{"toTable":"t"},{"from_column":"b","to_table":"t","toColumn":"id","meaning":"M"},)"
      R"({"fromColumn":"c"},{"fromColumn":"d"},{"fromColumn":"e"},{"fromColumn":"f"},{"fromColumn":"g"}]})");
  // The element without a source column is dropped and uses up no place: a, b, c, d, e and f make
  // the six, and g is cut off. The assertion stops the test before the index and back() below
  // could read a shorter list.
  ASSERT_EQ(relations.relations.size(), 6u);
  EXPECT_EQ(relations.relations[1], (RelationMeaning{.from_column = "b", .to_table = "t", .to_column = "id", .meaning = "M"}));
  EXPECT_EQ(relations.relations.back().from_column, "f");
  EXPECT_EQ(name_keywords("Order__Lines_"), (std::vector<std::string>{"order", "lines"}));
}

// Holds one temporary folder and one index state per test, so that what a test saves is what its
// later loads see. The tests use connection "c1" throughout.
class EnrichmentMerge : public ::testing::Test {
 protected:
  // The document "old" and the one-number vector are markers: after a merge a test can tell by
  // them whether the text was rebuilt and the vector dropped.
  static TableIndexEntry entry(const std::string& name, const std::string& type = "BASE TABLE") {
    TableIndexEntry e{.document = "old", .table_type = type, .schema = "public", .name = name};
    e.columns = {db::ColumnInfo{.name = "id", .data_type = "int4", .is_primary_key = true}};
    e.embedding = schema_index::StoredVector{{1.0F}};
    return e;
  }
  // The index starts as ready with the time "old", so a merge that changes entries has to alter
  // both to pass.
  void write(const std::vector<std::pair<std::string, TableIndexEntry>>& entries) {
    schema_index::SchemaRagIndex index{.connection_id = "c1", .indexed_at = "old", .embedding_ready = true};
    for (const auto& [key, e] : entries) index.tables[key] = e;
    schema_index::save_schema_index(state, dir.path(), index);
  }
  // The returned reference points into the index that shared holds. The next call replaces shared,
  // so finish with one entry before asking for another.
  const TableIndexEntry& stored(const std::string& key) {
    shared = schema_index::load_schema_index(state, dir.path(), "c1");
    return shared->tables.at(key);
  }

  testing::TempDir dir;
  schema_index::SchemaIndexState state;
  schema_index::SharedIndex shared;
};

TEST_F(EnrichmentMerge, FailuresCountAttemptsAndRepliesLand) {
  TableIndexEntry saturated = entry("sat");
  // The counter is already at 255; one more failure must leave it there and not wrap round to 0,
  // which would make the table look untried.
  saturated.enrichment_attempts = 255;
  TableIndexEntry described = entry("done");
  described.enrichment = TableEnrichment{.description = "d", .concepts = {"c"}};
  write({{"public.orders", entry("orders")},
         {"public.order_lines", entry("Order_Lines")},
         {"public.sat", saturated},
         {"public.done", described},
         {"public.v", entry("v", "VIEW")}});
  schema_index::save_business_rules_store(state, dir.path(), "c1",
                                          schema_index::BusinessRulesStore{.text = "## R\nSee public.orders."});
  // The lists overlap on purpose. "public.orders" fails twice in one call and gets two attempts,
  // "public.done" is both failed and answered, and "public.nope" is in both lists but not in the
  // index, where it must not create an entry.
  const schema_index::SchemaIndexStatus status = merge_enrichment_results(
      state, dir.path(), "c1", {"public.orders", "public.orders", "public.sat", "public.done", "public.nope"},
      {{"public.order_lines", R"( "just text" )"},
       {"public.done", "{\"description\":\"first\",\"concepts\":[\"x\"]}"},
       {"public.done", "prose {\"description\":\"second\"} more"},
       {"public.v", "{not json at all"},
       {"public.nope", R"({"description":"x"})"}});
  EXPECT_EQ(stored("public.orders").enrichment_attempts, 2);
  EXPECT_EQ(stored("public.sat").enrichment_attempts, 255);
  const TableIndexEntry& lines = stored("public.order_lines");
  // The reply was a bare JSON string, which has no fields to read. The table's own name then
  // serves as the description, and its lower-cased parts as the keywords, so the table still
  // counts as described.
  EXPECT_EQ(lines.enrichment, (TableEnrichment{.description = "Order_Lines", .keywords = {"order", "lines"}}));
  EXPECT_FALSE(lines.embedding);
  EXPECT_NE(lines.document, "old");
  const TableIndexEntry& done = stored("public.done");
  // Of two replies for one table the last wins, and it replaces the stored enrichment whole:
  // neither the old concept "c" nor the first reply's "x" survives. The prose around the object is
  // cut away.
  EXPECT_EQ(done.enrichment, TableEnrichment{.description = "second"});
  // A reply that lands sets the count to 0, even though the same call also listed this table as
  // failed.
  EXPECT_EQ(done.enrichment_attempts, 0);
  EXPECT_FALSE(stored("public.v").enrichment);
  EXPECT_FALSE(shared->embedding_ready);
  EXPECT_NE(shared->indexed_at, "old");
  EXPECT_EQ(status.table_count, 5u);
}

TEST_F(EnrichmentMerge, TheRulesOfATableGoIntoItsDocument) {
  write({{"public.orders", entry("orders")}});
  schema_index::save_business_rules_store(state, dir.path(), "c1",
                                          schema_index::BusinessRulesStore{.text = "## Paid\nOnly public.orders paid."});
  merge_enrichment_results(state, dir.path(), "c1", {}, {{"public.orders", R"({"description":"Sales"})"}});
  // The rule text names the table by its full key, which is how it finds its way into that table's
  // rebuilt document.
  EXPECT_NE(stored("public.orders").document.find("Only public.orders paid."), std::string::npos);
}

TableIndexEntry linked(const std::string& schema, const std::string& name,
                       std::vector<std::pair<std::string, std::string>> references) {
  TableIndexEntry e{.table_type = "BASE TABLE", .schema = schema, .name = name};
  e.columns = {db::ColumnInfo{.name = "id", .data_type = "int4"}};
  // Only the referenced schema and table are filled in, which is enough for counting links; the
  // schema may be empty.
  for (const auto& [ref_schema, ref_table] : references) {
    e.foreign_keys.push_back(db::ForeignKeyInfo{.referenced_schema = ref_schema, .referenced_table = ref_table});
  }
  return e;
}

TEST_F(EnrichmentMerge, SelectionOrdersByLinksAndGivesOneNewChance) {
  TableIndexEntry given_up = linked("s", "given", {});
  given_up.enrichment_attempts = 3;
  TableIndexEntry given_up_described = linked("s", "fallback", {});
  given_up_described.enrichment_attempts = 3;
  given_up_described.enrichment = TableEnrichment{.description = "fallback"};
  TableIndexEntry done = linked("s", "done", {});
  done.enrichment = TableEnrichment{.description = "d", .entity_kind = "event"};
  write({{"s.hub", linked("s", "hub", {{"", "other"}})},
         {"s.a", linked("s", "a", {{"", "HUB"}})},
         {"s.b", linked("s", "b", {{"S", "hub"}})},
         {"t.c", linked("t", "c", {{"s", "hub"}})},
         {"s.Z", linked("s", "Z", {})},
         {"s.y", linked("s", "y", {})},
         {"s.given", given_up},
         {"s.fallback", given_up_described},
         {"s.done", done},
         {"s.empty_view", linked("s", "empty_view", {})},
         {"s.fn", linked("s", "fn", {})}});
  {
    // The loaded index is shared, so the test changes a copy and saves that. This turns two
    // entries into a view without columns and a function, neither of which linked() can build.
    schema_index::SharedIndex index = schema_index::load_schema_index(state, dir.path(), "c1");
    schema_index::SchemaRagIndex copy = *index;
    copy.tables["s.empty_view"].table_type = "VIEW";
    copy.tables["s.empty_view"].columns.clear();
    copy.tables["s.fn"].table_type = "FUNCTION";
    schema_index::save_schema_index(state, dir.path(), copy);
  }
  // The marks must outlive the single calls: they remember which given-up tables have had their
  // new chance, so the same object goes into each selection below.
  EnrichmentRetryMarks marks;
  const auto keys = [](const std::vector<EnrichmentTable>& tables) {
    std::vector<std::string> out;
    for (const auto& table : tables) out.push_back(table.first);
    return out;
  };
  // A limit of 0 returns no tables, yet the bookkeeping is still done and saved. The view without
  // columns and the function are set to 3 attempts, "s.given" goes back to 0, and "s.fallback"
  // keeps its 3 because it already has a description.
  EXPECT_EQ(keys(select_enrichment_candidates(state, marks, dir.path(), "c1", 0)), std::vector<std::string>{});
  EXPECT_EQ(stored("s.empty_view").enrichment_attempts, 3);
  EXPECT_EQ(stored("s.fn").enrichment_attempts, 3);
  EXPECT_EQ(stored("s.given").enrichment_attempts, 0);
  EXPECT_EQ(stored("s.fallback").enrichment_attempts, 3);
  // The hub leads because three tables point at it: an empty schema means the table's own, and
  // case is ignored. Next come the tables with one link, then those with none. Ties go by key in
  // byte order, which puts "s.Z" before "s.given".
  EXPECT_EQ(keys(select_enrichment_candidates(state, marks, dir.path(), "c1", 32)),
            (std::vector<std::string>{"s.hub", "s.a", "s.b", "t.c", "s.Z", "s.given", "s.y"}));

  // Three failures in one call bring the table back to 3 attempts. Its new chance is already
  // spent, so the next selection must leave the count alone.
  merge_enrichment_results(state, dir.path(), "c1", {"s.given", "s.given", "s.given"}, {});
  EXPECT_EQ(keys(select_enrichment_candidates(state, marks, dir.path(), "c1", 2)),
            (std::vector<std::string>{"s.hub", "s.a"}));
  EXPECT_EQ(stored("s.given").enrichment_attempts, 3);
  EXPECT_TRUE(select_enrichment_candidates(state, marks, dir.path(), "missing", 32).empty());
}

}  // namespace enrichment_merge_test
}  // namespace quorvel::ai

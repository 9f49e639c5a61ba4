/*
 * Checks the helpers that turn a table's enrichment and foreign keys into measure paths, and those
 * that match terms against a question. measures_index builds one small index, which the focus and
 * path tests read; the other tests work on literal values. Paths run from a measure column over a
 * foreign key to the table that groups it, and are sorted before a test reads them by position.
 * Most inputs carry odd case, spaces or hyphens, because comparison works on normalized terms
 * while the output keeps the first spelling.
 */
#include "ai/retrieval/measures.hpp"

#include <gtest/gtest.h>

#include "ai/retrieval/term_matching.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::SchemaRagIndex;
using schema_index::TableEnrichment;
using schema_index::TableIndexEntry;

db::ForeignKeyInfo foreign_key(std::string column, std::string schema, std::string table,
                               std::vector<std::string> to = {"id"}) {
  return db::ForeignKeyInfo{.name = "fk", .columns = {std::move(column)}, .referenced_schema = std::move(schema),
                            .referenced_table = std::move(table), .referenced_columns = std::move(to)};
}

// Gives sales.orders three foreign keys and two measure columns. The customer key has no schema
// and sales.customers does not exist, so its target has to be found in crm; the region key has an
// empty list of referenced columns, so it yields no path.
SchemaRagIndex measures_index() {
  SchemaRagIndex index;
  TableIndexEntry orders{.schema = "sales", .name = "orders"};
  orders.foreign_keys = {foreign_key("customer_id", "", "customers"), foreign_key("store_id", "sales", "stores"),
                         foreign_key("region_id", "sales", "regions", {})};
  TableEnrichment e;
  e.entity_kind = "transaction";
  // Three entries collapse to one concept: the second equals the first once trimmed and
  // lowercased, and the empty one is dropped.
  e.concepts = {"ventas", " Ventas ", ""};
  e.columns["total"] = {.role = "measure", .concepts = {"importe"}};
  // The role counts as a measure after normalizing to transaction_value, and the explicit COUNT
  // replaces the default SUM, AVG, MIN, MAX.
  e.columns["qty"] = {.role = " Transaction-Value ", .aggregations = {"COUNT"}};
  e.columns["customer_id"] = {.role = "customer"};
  e.relations = {{.from_column = "customer_id", .to_table = "crm.customers", .to_column = "id", .meaning = "PLACED_BY"}};
  orders.enrichment = e;
  index.tables["sales.orders"] = orders;
  TableIndexEntry customers{.schema = "crm", .name = "customers"};
  index.tables["crm.customers"] = customers;
  TableIndexEntry stores{.schema = "sales", .name = "stores"};
  stores.enrichment = TableEnrichment{.entity_kind = "location"};
  index.tables["sales.stores"] = stores;
  return index;
}

TEST(Measures, TermsAndRoles) {
  EXPECT_EQ(normalize_term("  Transaction-Value "), "transaction_value");
  EXPECT_TRUE(is_measure_role("Measure "));
  EXPECT_TRUE(is_measure_role(" Transaction-Value "));
  EXPECT_FALSE(is_measure_role("dimension"));
  EXPECT_TRUE(default_aggregations("dimension", {}).empty());
  EXPECT_EQ(default_aggregations("measure", {}), (std::vector<std::string>{"SUM", "AVG", "MIN", "MAX"}));
  // A given list is returned whatever the role; the role decides only when the list is empty.
  EXPECT_EQ(default_aggregations("dimension", {"COUNT"}), (std::vector<std::string>{"COUNT"}));
  std::vector<std::string> terms;
  TermSet seen;
  // The list keeps the first spelling, trimmed, while the set holds the normalized form, so
  // "ventas" is refused after " Ventas ".
  for (const char* t : {" Ventas ", "ventas", "", "Sales Total"}) push_term_unique(terms, seen, t);
  EXPECT_EQ(terms, (std::vector<std::string>{"Ventas", "Sales Total"}));
  EXPECT_EQ(seen, (TermSet{"sales_total", "ventas"}));
  EXPECT_TRUE(sets_intersect({"a", "b"}, {"b"}));
  EXPECT_FALSE(sets_intersect({"a"}, {}));
}

TEST(Measures, FocusSchemas) {
  const SchemaRagIndex index = measures_index();
  EXPECT_TRUE(table_in_focus_schemas(index, "sales.orders", {}));
  EXPECT_TRUE(table_in_focus_schemas(index, "sales.orders", {"SALES"}));
  EXPECT_FALSE(table_in_focus_schemas(index, "crm.customers", {"sales"}));
  // The schema is read from the key itself, ignoring case, so a table absent from the index can
  // still be in focus. A key without a dot has no schema and fails any focus, whereas an empty
  // focus lets a table through.
  EXPECT_TRUE(table_in_focus_schemas(index, "Sales.missing", {"sales"}));
  EXPECT_FALSE(table_in_focus_schemas(index, "nodot", {"sales"}));
}

TEST(Measures, PathsThroughForeignKeys) {
  const SchemaRagIndex index = measures_index();
  std::vector<MeasurePath> paths = measure_paths(index, "sales.orders", index.tables.at("sales.orders"));
  // Sorting fixes the positions used below: the qty path to customers comes first and the total
  // path to stores last.
  sort_measure_paths(paths);
  ASSERT_EQ(paths.size(), 4U);  // two usable keys (the third has no referenced column) × two measures
  const MeasurePath& by_customer = paths[0];
  EXPECT_EQ(by_customer.measure_column, "qty");
  EXPECT_EQ(by_customer.target_table, "crm.customers");  // sales.customers is missing
  EXPECT_EQ(by_customer.dimension, "customer");
  EXPECT_EQ(by_customer.via, "PLACED_BY");
  EXPECT_EQ(by_customer.aggregations, (std::vector<std::string>{"COUNT"}));
  EXPECT_EQ(measure_expression(by_customer), "customer —PLACED_BY→ COUNT(orders.qty)");
  const MeasurePath& by_store = paths[3];
  EXPECT_EQ(by_store.measure_column, "total");
  // The stores table supplies this dimension through its entity kind, since store_id has no role
  // of its own. No relation describes the key either, so the expression has a bare arrow.
  EXPECT_EQ(by_store.dimension, "location");
  EXPECT_EQ(by_store.concepts, (std::vector<std::string>{"ventas", "importe"}));
  EXPECT_EQ(measure_expression(by_store), "location → SUM(orders.total)");
  MeasurePath no_dimension = by_store;
  no_dimension.dimension.clear();
  EXPECT_EQ(measure_expression(no_dimension), "sales.stores → SUM(orders.total)");
  EXPECT_TRUE(measure_paths(index, "crm.customers", index.tables.at("crm.customers")).empty());
}

TEST(Measures, MentionsAndCandidates) {
  const std::string question = "¿Cuál es el importe medio de las ventas por tienda?";
  QuestionMatcher matcher(question);
  EXPECT_TRUE(question_mentions_term("Ventas", matcher));
  EXPECT_TRUE(question_mentions_term("venta", matcher));
  // One matching word is enough here: "importe" is in the question, "total" is not.
  EXPECT_TRUE(question_mentions_term("importe total", matcher));
  EXPECT_TRUE(question_mentions_term("tiendas", matcher));
  EXPECT_FALSE(question_mentions_term("cliente", matcher));
  EXPECT_FALSE(question_mentions_term("  ", matcher));

  std::vector<SemanticCandidate> candidates;
  push_candidate_unique(candidates, {.text = "b", .column = "x", .kind = CandidateKind::kMeasure});
  push_candidate_unique(candidates, {.text = "b", .column = "y", .kind = CandidateKind::kMeasure});
  // Dropped as a duplicate of the first candidate, because the label is not part of the key
  // measure|b|x|. The two "a" candidates both stay since their kinds differ, which leaves four of
  // five.
  push_candidate_unique(candidates, {.text = "b", .label = "other", .column = "x", .kind = CandidateKind::kMeasure});
  push_candidate_unique(candidates, {.text = "a", .score = 12.0F});
  push_candidate_unique(candidates, {.text = "a", .kind = CandidateKind::kPath});
  ASSERT_EQ(candidates.size(), 4U);
  EXPECT_EQ(candidate_key(candidates[0]), "measure|b|x|");
  sort_semantic_candidates(candidates);
  EXPECT_EQ(candidates[0].text, "a");
  EXPECT_EQ(candidates[0].kind, CandidateKind::kPath);
  EXPECT_EQ(candidates[1].column, "x");
  // The candidate scored 12 ends behind the path and both measures, so a high score does not lift
  // it above them.
  EXPECT_EQ(candidates[3].score, 12.0F);
}

}  // namespace
}  // namespace quorvel::ai::retrieval

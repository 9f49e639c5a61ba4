/*
 * Checks how notes from an older semantic catalog are folded into a schema index, and how that
 * catalog is read from disk. The merge test builds both sides in memory, limits the merge with a
 * set of table keys and runs it twice, since the returned flag tells whether anything changed. The
 * load test takes one temporary profile folder through a missing, a cut-off and a complete
 * semantic-catalog.json.
 */
#include "schema_index/legacy_catalog.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "schema_index/index_paths.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema_index {
namespace {

// Carries a document, a table vector and a column vector, so that a merge that changes the entry
// has derived data to replace or drop.
TableIndexEntry entry(std::string name, std::optional<TableEnrichment> enrichment) {
  return TableIndexEntry{.document = "old document",
                         .embedding = StoredVector{{1.0F}},
                         .columns = {db::ColumnInfo{.name = "total", .data_type = "numeric"}},
                         .table_type = "BASE TABLE",
                         .schema = "public",
                         .name = std::move(name),
                         .enrichment = std::move(enrichment),
                         .column_embeddings = {{"total", StoredVector{{1.0F}}}}};
}

LegacySemanticTable old_notes() {
  return LegacySemanticTable{.description = "Old description",
                             .aliases = {"pedidos"},
                             .columns = {{"total", LegacySemanticColumn{.description = "Amount due"}}}};
}

TEST(LegacySemanticCatalog, FillsOnlyBlanksOfTheSelectedEntries) {
  SchemaRagIndex index{.tables = {{"public.orders", entry("orders", TableEnrichment{.description = "Kept"})},
                                  {"public.invoices", entry("invoices", std::nullopt)},
                                  {"public.customers", entry("customers", std::nullopt)}},
                       .embedding_ready = true};
  const LegacySemanticCatalog catalog{
      .tables = {{"public.orders", old_notes()}, {"public.invoices", old_notes()}, {"public.customers", old_notes()}}};
  const std::set<std::string> only{"public.orders", "public.invoices"};

  // "orders" already has a description but no aliases, so it gets only the aliases and the column
  // note; "invoices" has no enrichment and gets everything.
  ASSERT_TRUE(merge_legacy_semantic_catalog(index, catalog, &only));
  const TableIndexEntry& orders = index.tables.at("public.orders");
  EXPECT_EQ(orders.enrichment->description, "Kept");
  EXPECT_EQ(orders.enrichment->aliases, std::vector<std::string>{"pedidos"});
  EXPECT_EQ(orders.enrichment->columns.at("total").description, "Amount due");
  EXPECT_NE(orders.document, "old document");
  // The vectors belong to the old document, so a changed entry loses both kinds, and the index as
  // a whole stops being ready.
  EXPECT_FALSE(orders.embedding);
  EXPECT_TRUE(orders.column_embeddings.empty());
  EXPECT_EQ(index.tables.at("public.invoices").enrichment->description, "Old description");
  // The catalog has notes for "customers" too, but the key is not in the set: the entry must equal
  // a fresh one, vectors included.
  EXPECT_EQ(index.tables.at("public.customers"), entry("customers", std::nullopt));
  EXPECT_FALSE(index.embedding_ready);

  // Everything it could give is there now.
  EXPECT_FALSE(merge_legacy_semantic_catalog(index, catalog, &only));
}

TEST(LegacySemanticCatalog, AMissingOrBrokenFileIsQuietlyNone) {
  testing::TempDir profile;
  EXPECT_FALSE(load_legacy_semantic_catalog(profile.path(), "shop"));
  const std::filesystem::path folder = schema_rag_dir(profile.path(), "shop");
  std::filesystem::create_directories(folder);
  // The text stops after a key, inside two open objects. The temporary stream closes at the end of
  // the statement, so the load sees the whole write.
  std::ofstream(folder / "semantic-catalog.json") << R"({"tables":{"public.orders":{"description":)";
  EXPECT_FALSE(load_legacy_semantic_catalog(profile.path(), "shop"));
  std::ofstream(folder / "semantic-catalog.json")
      << R"({"tables":{"public.orders":{"description":"Old","aliases":["pedidos"],"columns":{}}}})";
  const auto catalog = load_legacy_semantic_catalog(profile.path(), "shop");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->tables.at("public.orders").aliases, std::vector<std::string>{"pedidos"});
}

}  // namespace
}  // namespace quorvel::schema_index

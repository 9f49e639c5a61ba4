/*
 * Checks, by direct calls on small hand-made indexes and rule texts, the pieces that make up the
 * schema text given to a model. The first three tests follow a table list into text: types are
 * shortened, the header picks dialect and naming, and tables become full blocks or one-line
 * entries. The last three cover what goes beside it: business rules scored against the question's
 * words, then rules and learned notes chosen by the tables they mention and cut to a budget.
 */
#include "ai/retrieval/schema_context.hpp"

#include <gtest/gtest.h>

#include "ai/retrieval/context_rules.hpp"
#include "ai/retrieval/relevant_rules.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::SchemaRagIndex;
using schema_index::TableIndexEntry;

TEST(SchemaContext, ShortTypeNames) {
  // Lengths are dropped for varchar but numeric keeps its precision. Unsigned turns into a "u"
  // prefix on integer types and a " u" ending on decimal, and a blank type reads "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"character varying(255)", "varchar"}, {"timestamp(6) with time zone", "timestamp"},
      {"INT(10) UNSIGNED", "uint"},          {"numeric(12,2)", "numeric(12,2)"},
      {"enum('a','b')", "enum"},             {"double precision", "float8"},
      {"tinyint unsigned", "uint8"},         {"decimal(10,2) unsigned", "decimal(10,2) u"},
      {" ", "unknown"},                      {"timestamp with time zone", "timestamptz"},
      {"integer", "int"},                    {"boolean", "bool"}};
  for (const auto& [type, expected] : cases) EXPECT_EQ(short_type_name(type), expected) << type;
  for (const char* type : {"longblob", "varbinary(max)", "image", "xml", "geometry", "mediumtext"}) {
    EXPECT_TRUE(is_payload_type(type)) << type;
  }
  EXPECT_FALSE(is_payload_type("text"));
}

TEST(SchemaContext, DialectsAndQualification) {
  // The lookup is case-sensitive: "MySQL" isn't recognised and falls back to PostgreSQL, while
  // "mysql" in the index below gives the MySQL label.
  EXPECT_EQ(dialect_label("MySQL"), "PostgreSQL");
  EXPECT_EQ(dialect_label(""), "PostgreSQL");
  EXPECT_EQ(dialect_label("mssql"), "SQL Server");
  SchemaRagIndex index{.db_type = "mysql", .database = "shop"};
  index.tables["shop.a"] = TableIndexEntry{.columns = {{.name = "id", .data_type = "int", .is_primary_key = true}},
                                           .schema = "shop", .name = "a"};
  index.tables["other.b"] = TableIndexEntry{.schema = "other", .name = "b"};
  // For shop.a the header names the schema and the block drops the prefix. For other.b the header
  // stays short and the block keeps the full key, so the full name can be read from the text
  // either way.
  EXPECT_EQ(render_schema_context(index, {"shop.a"}, nullptr, "", {}),
            "Schema (MySQL, database shop, schema shop — write tables as shop.<table>):\n\na(\n  id:int PK\n)");
  EXPECT_EQ(render_schema_context(index, {"other.b"}, nullptr, "", {}), "Schema (MySQL, shop):\n\nother.b()");
  EXPECT_EQ(render_schema_context(index, {}, nullptr, "", {}), "Schema (MySQL, shop):");
}

TEST(SchemaContext, BlocksReachAndWideTables) {
  SchemaRagIndex index{.db_type = "postgresql", .database = "db"};
  TableIndexEntry wide{.schema = "public", .name = "wide"};
  // Makes c0 to c30. Only the key c0 and the date c2 are printed, which leaves 31 - 2 = 29 for the
  // "more columns" line; the bytea column c1 is among those counted, not shown.
  for (int i = 0; i < 31; ++i) wide.columns.push_back({.name = "c" + std::to_string(i), .data_type = "text"});
  wide.columns[0].is_primary_key = true;
  wide.columns[1].data_type = "bytea";
  wide.columns[2].data_type = "date";
  index.tables["public.wide"] = wide;
  TableIndexEntry orders{.schema = "public", .name = "orders"};
  orders.columns = {{.name = "id", .data_type = "int4", .is_primary_key = true},
                    {.name = "customer_id", .data_type = "int4"}};
  orders.foreign_keys = {{.columns = {"customer_id"}, .referenced_table = "customers", .referenced_columns = {"id"}}};
  orders.enrichment = schema_index::TableEnrichment{.description = " Customer orders "};
  index.tables["public.orders"] = orders;
  // public.orders stands sixth, behind four names the index lacks. Those print nothing, and orders
  // comes out as a one-line entry with its trimmed description, column count, key and join.
  const std::string text = render_schema_context(
      index, {"public.wide", "x.missing", "x.m2", "x.m3", "x.m4", "public.orders"}, nullptr, "", {});
  EXPECT_EQ(text,
            "Schema (PostgreSQL, database db, schema public — write tables as public.<table>):\n\n"
            "wide(\n  c0:text PK\n  c2:date\n  # +29 more columns — describe_table lists them if the question needs one\n"
            ")\n\n"
            "Also in reach (name, meaning and keys only — call describe_table before using any other column of "
            "these):\n- orders — Customer orders (2 columns; PK id; joins customer_id -> customers.id)");
  // Same list, but naming public.orders in the last argument gives it a full block despite its
  // sixth place.
  const std::string full = render_schema_context(
      index, {"public.wide", "x.missing", "x.m2", "x.m3", "x.m4", "public.orders"}, nullptr, "", {"public.orders"});
  EXPECT_NE(full.find("orders — Customer orders(\n  id:int PK\n  customer_id:int -> customers.id\n)"),
            std::string::npos);
}

TEST(RelevantRules, ContentWordsAndScores) {
  // A dotted name yields itself and then its parts, so a rule can match on the whole name or on
  // either half. The filler words "Dime", "las", "de" and "por" are dropped.
  EXPECT_EQ(content_words("Dime las ventas de sales.orders por año"),
            (std::vector<std::string>{"ventas", "sales.orders", "sales", "orders"}));
  const std::string rules =
      "## Shipped goods\nOnly shipped.\n## Ventas\nLas ventas cuentan.\n## Lines\nSee sales.invoice_lines.\n"
      "## Otro\nNada que ver.\n";
  const std::vector<ScoredRule> picked = relevant_business_rules(rules, "ventas e invoice");
  // "Otro" shares no word with the question and is left out, hence three of the four rules.
  ASSERT_EQ(picked.size(), 3U);
  // Lines: +2 body word, +1 each for the synonyms "sales" and "sale", +3 for
  // the reference holding "invoice"; Ventas: +4 title, +2 body, +1 for the
  // synonym "venta"; equal scores go by title.
  EXPECT_EQ(picked[0].title, "Lines");
  EXPECT_EQ(picked[0].score, 7U);
  EXPECT_EQ(picked[0].tables, (std::vector<std::string>{"sales.invoice_lines"}));
  EXPECT_EQ(picked[1].title, "Ventas");
  EXPECT_EQ(picked[1].score, 7U);
  EXPECT_EQ(picked[2].title, "Shipped goods");  // +1 through the sales synonyms
  EXPECT_EQ(picked[2].score, 1U);
  EXPECT_TRUE(relevant_business_rules(rules, "de la y el").empty());
  EXPECT_TRUE(relevant_business_rules(" ", "ventas").empty());
  std::string seven;
  // Adds the titles from g down to a with equal scores. Getting "a" first, though it is written
  // last, shows that sorting comes before the cut to six; cutting first would have kept g to b.
  for (char c = 'g'; c >= 'a'; --c) seven += std::string("## ") + c + "\nventas\n";
  const std::vector<ScoredRule> six = relevant_business_rules(seven, "ventas");
  ASSERT_EQ(six.size(), 6U);
  EXPECT_EQ(six.front().title, "a");
}

TEST(ContextRules, BudgetsPreferencesAndNotes) {
  // The preferences rule names no table and the question is empty, yet it is chosen, ahead of the
  // table rules and outside their limit of twelve. Its 1200 characters are cut to 1000 plus the
  // ellipsis.
  std::string rules = "## Preferences \n" + std::string(1200, 'p') + "\n";
  for (int i = 0; i < 13; ++i) rules += "## r" + std::to_string(10 + i) + "\nuses s.t\n";
  const auto chosen = select_context_rules(rules, {"s.t"}, "");
  ASSERT_EQ(chosen.size(), 13U);  // the preferences rule and twelve table rules
  EXPECT_EQ(chosen[0].title, "Preferences");
  EXPECT_EQ(chosen[0].body.size(), 1000 + std::string("…").size());
  // Both rules mention s.t and Small also matches the question, but Big comes first and its
  // 3000-odd characters leave no room for a second rule.
  const std::string big = "## Big\n" + std::string(3000, 'b') + " s.t\n## Small\ns.t small\n";
  const auto budget = select_context_rules(big, {"s.t"}, "small");
  ASSERT_EQ(budget.size(), 1U);
  EXPECT_EQ(budget[0].title, "Big");

  const std::vector<schema_index::MemorySuggestion> notes{
      {.title = "first", .body = "about ventas"}, {.title = "second", .body = "about ventas"},
      {.title = "table", .body = "see S.T"}, {.title = "none", .body = "nothing"}};
  // A note that mentions a chosen table, whatever the case, goes ahead of notes matching the
  // question's words. Among equals the later note comes first, so "second" precedes "first".
  const auto picked = select_learned_notes(notes, {"s.t"}, "ventas");
  ASSERT_EQ(picked.size(), 3U);
  EXPECT_EQ(picked[0].title, "table");
  EXPECT_EQ(picked[1].title, "second");
  EXPECT_EQ(picked[2].title, "first");
}

}  // namespace
}  // namespace quorvel::ai::retrieval

/*
 * Checks the text that render_business_map writes for a schema index. Each case describes its
 * tables as short specs, index_of turns them into index entries, and the rendered text is compared
 * as a whole with the expected one. The cases show tables grouped into sections by their enriched
 * kind, with a fallback list when no table falls in a section. Each case builds its own index, so
 * cases do not affect one another.
 */
#include "ai/analyses/business_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "schema_index/index_records.hpp"

namespace quorvel::ai {
// Named after the file: the program's test files share unity batches.
namespace business_map_test {

using schema_index::SchemaRagIndex;
using schema_index::TableIndexEntry;

// One table of a fixture index, in as few words as a case needs.
struct TableSpec {
  std::string schema = "public";
  std::string name{};
  std::string type = "BASE TABLE";
  // The order counts: values and segments follow it, giving "total, tax" where sorting by name
  // would give "tax, total".
  std::vector<std::pair<std::string, std::string>> columns{};  // name, data type
  std::vector<std::pair<std::string, std::string>> links{};    // referenced schema, table
  // An empty kind still counts as set: "misc" gets an enrichment, just one that fits no section.
  // Description, concepts and roles reach the index only when a kind is set; without it they are
  // silently ignored.
  std::optional<std::string> kind{};                           // set: the table is enriched
  std::string description{};
  std::vector<std::string> concepts{};
  std::map<std::string, std::string> roles{};  // column -> role
};

SchemaRagIndex index_of(const std::vector<TableSpec>& specs) {
  SchemaRagIndex index;
  for (const TableSpec& spec : specs) {
    TableIndexEntry entry{.table_type = spec.type, .schema = spec.schema, .name = spec.name};
    for (const auto& [name, type] : spec.columns) entry.columns.push_back({.name = name, .data_type = type});
    for (const auto& [schema, table] : spec.links) {
      // Repeated links become repeated foreign keys, which leaves dropping the duplicates to the
      // renderer under test.
      entry.foreign_keys.push_back({.columns = {"ref"}, .referenced_schema = schema, .referenced_table = table});
    }
    if (spec.kind) {
      schema_index::TableEnrichment enrichment{
          .description = spec.description, .entity_kind = *spec.kind, .concepts = spec.concepts};
      for (const auto& [column, role] : spec.roles) enrichment.columns[column].role = role;
      entry.enrichment = std::move(enrichment);
    }
    // Two specs with the same schema and name share this key, and the later one replaces the
    // earlier, so names must differ within a case.
    index.tables[spec.schema + "." + spec.name] = std::move(entry);
  }
  return index;
}

// Appends the piece whole, so a multi-byte character is never split. In UTF-8, 90 times "é" is 90
// characters but 180 bytes, which tells a cut by characters from a cut by bytes.
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text.append(piece);
  return text;
}

// The zero keeps text order equal to number order up to 99; without it "t10" would sort before
// "t2" and the expected list would change.
std::string numbered(int n) { return (n < 10 ? "t0" : "t") + std::to_string(n); }

constexpr std::string_view kHeading =
    "Business map (what this database records — choose the evidence the question needs from it):\n";

TEST(BusinessMap, RendersTheReviewedTexts) {
  struct Case {
    std::string label;
    std::vector<TableSpec> tables;
    std::string expected;
  };
  // One table more than the limit of ten: t07 leads because of its time column, the others follow
  // by key, and t11 drops out.
  std::vector<TableSpec> eleven_plain;
  for (int i = 1; i <= 11; ++i) eleven_plain.push_back({.name = numbered(i)});
  // Index 6 is t07, as the names start at 1. The capitals in the type show that time types are
  // recognised in any case.
  eleven_plain[6].columns = {{"id", "integer"}, {"placed_at", "Timestamp With Time Zone"}};
  eleven_plain.push_back({.name = "v_all", .type = "VIEW"});

  std::vector<TableSpec> seven_parties;
  // All seven score the same, so the key decides the order and p7 is the one cut.
  for (int i = 1; i <= 7; ++i) seven_parties.push_back({.name = "p" + std::to_string(i), .kind = "party"});

  // Among the links, the repeated public.orders takes one place, the blank table takes none, and
  // sales.units, the fifth name, is dropped. Roles match in exact case: "Time" on created does not
  // count, so period alone is listed as time, although created has a date type. The products table
  // has no time role, so added_on is found by its type. A description of exactly 90 characters
  // gets no "…".
  const std::vector<Case> cases = {
      {"no enrichment: up to 10 tables that are not views, a time type counts",
       eleven_plain,
       std::string(kHeading) +
           "- Main tables (not described yet):\n"
           "  - public.t07 (time: placed_at)\n  - public.t01\n  - public.t02\n  - public.t03\n  - public.t04\n"
           "  - public.t05\n  - public.t06\n  - public.t08\n  - public.t09\n  - public.t10"},
      {"views only: no text",
       {{.name = "v1", .type = "VIEW"}, {.name = "v2", .type = "materialized view"}},
       ""},
      {"no table at all: no text", {}, ""},
      {"a kind in capitals falls in no section; the fallback shows its description",
       {{.name = "sales", .kind = "Transaction", .description = " Sales "},
        {.name = "zeta"},
        {.name = "report", .type = "SYSTEM VIEW"}},
       std::string(kHeading) + "- Main tables (not described yet):\n  - public.sales — Sales\n  - public.zeta"},
      {"only other kinds: the fallback lists enriched and plain tables alike",
       {{.name = "codes", .kind = "lookup"}, {.name = "misc", .kind = ""}, {.name = "plain"}},
       std::string(kHeading) + "- Main tables (not described yet):\n  - public.codes\n  - public.misc\n  - public.plain"},
      {"score: a foreign key beats a time column; ties by key",
       {{.name = "b", .kind = "party"},
        {.name = "a", .kind = "party"},
        {.name = "c", .columns = {{"born", "date"}}, .kind = "party"},
        {.name = "d", .links = {{"public", "x"}}, .kind = "party"}},
       std::string(kHeading) +
           "- Customers, suppliers and people:\n  - public.d (links: public.x)\n  - public.c (time: born)\n"
           "  - public.a\n  - public.b"},
      {"seven tables of one kind: the first six",
       seven_parties,
       std::string(kHeading) +
           "- Customers, suppliers and people:\n  - public.p1\n  - public.p2\n  - public.p3\n  - public.p4\n"
           "  - public.p5\n  - public.p6"},
      {"descriptions cut at 90 characters, not bytes; four concepts",
       {{.name = "long",
         .kind = "event",
         .description = "  " + repeated("é", 200),
         .concepts = {"a", "b", "c", "d", "e"}},
        {.name = "exact", .kind = "event", .description = repeated("é", 90), .concepts = {"one"}}},
       std::string(kHeading) + "- Events:\n  - public.exact — " + repeated("é", 90) + " [one]\n  - public.long — " +
           repeated("é", 90) + "… [a, b, c, d]"},
      {"each link once, a blank schema gives the bare table, at most four",
       {{.name = "lines",
         .links = {{"public", "orders"},
                   {"public", "orders"},
                   {"public", "orders"},
                   {" ", "regions"},
                   {"", " "},
                   {"sales", "items"},
                   {"sales", "taxes"},
                   {"sales", "units"}},
         .kind = "bridge"}},
       std::string(kHeading) +
           "- What goes together (lines, links between records):\n"
           "  - public.lines (links: public.orders, regions, sales.items, sales.taxes)"},
      {"roles: time by role first, else by type; values and segments in column order; sections in kind order",
       {{.schema = "shop",
         .name = "orders",
         .columns = {{"created", "date"}, {"total", "numeric"}, {"state", "text"}, {"period", "text"},
                     {"tax", "numeric"}, {"channel", "text"}},
         .kind = "transaction",
         .description = "Orders placed",
         .concepts = {"sale"},
         .roles = {{"period", "time"},
                   {"total", "transaction_value"},
                   {"tax", "measure"},
                   {"state", "status"},
                   {"channel", "dimension"},
                   {"created", "Time"}}},
        {.schema = "shop",
         .name = "products",
         .columns = {{"sku", "text"}, {"added_on", "datetime"}},
         .kind = "product",
         .roles = {{"sku", "identifier"}}},
        {.schema = "shop", .name = "visits", .kind = "event"},
        {.schema = "shop", .name = "people", .kind = "party"},
        {.schema = "shop", .name = "order_lines", .kind = "bridge"}},
       std::string(kHeading) +
           "- Activity over time (sales, orders, payments):\n"
           "  - shop.orders — Orders placed [sale] (time: period; value: total, tax; segments: state, channel)\n"
           "- Customers, suppliers and people:\n  - shop.people\n"
           "- Products and catalog:\n  - shop.products (time: added_on)\n"
           "- Events:\n  - shop.visits\n"
           "- What goes together (lines, links between records):\n  - shop.order_lines"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ does not stop the loop, so several cases can fail in one run and the label tells
    // them apart.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(render_business_map(index_of(c.tables)), c.expected);
  }
}

}  // namespace business_map_test
}  // namespace quorvel::ai

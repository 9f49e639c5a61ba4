/*
 * Pins down the text sent to a model when tables are to be described. The tests follow it from the
 * parts to the whole: instruction and language line, then the classing of column types, then the
 * text for one table, and last the request that joins these with a reply schema and an output
 * limit. Much of it is compared word for word, so a change of wording or order in the prompt needs
 * a matching change here.
 */
#include "ai/enrichment/enrichment_prompt.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace quorvel::ai {
namespace enrichment_prompt_test {

db::ColumnInfo column(std::string name, std::string type, bool primary_key = false) {
  return db::ColumnInfo{.name = std::move(name), .data_type = std::move(type), .is_primary_key = primary_key};
}

// The name is fixed to public.orders, so the expected texts below differ only by columns, keys and
// table type.
schema_index::TableMetadata table(std::vector<db::ColumnInfo> columns, std::vector<db::ForeignKeyInfo> keys = {},
                                  std::string type = "BASE TABLE") {
  return schema_index::TableMetadata{.schema = "public",
                                     .name = "orders",
                                     .table_type = std::move(type),
                                     .columns = std::move(columns),
                                     .foreign_keys = std::move(keys)};
}

TEST(EnrichmentPrompt, InstructionAndLanguageLines) {
  // The exact length stands in for a copy of the whole instruction: an edit that makes it longer
  // or shorter fails here, even outside the two passages checked below.
  EXPECT_EQ(enrichment_instruction().size(), 1163u);
  EXPECT_TRUE(enrichment_instruction().starts_with("Describe DB tables as a business semantic model for retrieval."));
  EXPECT_NE(enrichment_instruction().find("; prefer real names. "), std::string_view::npos);
  // A blank language yields no line at all. Otherwise the code is trimmed and lower-cased before
  // it is looked up.
  EXPECT_EQ(enrichment_language_line("  "), "");
  const std::string english = enrichment_language_line(" EN ");
  EXPECT_TRUE(english.starts_with("Write description and every column description in English — the language"));
  // English needs its own wording: for other languages the second language is English, which here
  // would name the same one twice, so the language of the schema's names takes that place.
  EXPECT_NE(english.find("in BOTH English and the language the schema's own table and column names are written in, "
                         "whenever that is not English, plus"),
            std::string::npos);
  EXPECT_NE(enrichment_language_line("es").find("in español — "), std::string::npos);
  EXPECT_NE(enrichment_language_line("es").find("BOTH español and English,"), std::string::npos);
  // A code without a known name is put into the text as it is, in lower case.
  EXPECT_NE(enrichment_language_line("pt-BR").find("BOTH pt-br and English,"), std::string::npos);
  EXPECT_EQ(join_nonblank_lines({" a ", "", " \t", "b"}), "a\nb");
}

// Type classes and the column tests, one type per row.
TEST(EnrichmentPrompt, TypeClassesAndColumnTests) {
  struct Case {
    std::string type;
    std::string type_class;
    bool temporal;
    bool status_like;
    bool measure_like;
  };
  // The class is cut at the first parenthesis, so "timestamp(3) with time zone" stays "timestamp",
  // while the form without a precision becomes "timestamptz". Text types are status-like when
  // short or without a length: 40 passes, 255 and "max" do not, and " +10 " is still read as 10.
  // An unknown type name is cut to 24 characters, as the last row shows.
  const std::vector<Case> cases = {
      {"VARCHAR(255)", "varchar", false, false, false},
      {"character varying(40)", "varchar", false, true, false},
      {"varchar", "varchar", false, true, false},
      {"varchar(max)", "varchar", false, false, false},
      {"nchar( +10 )", "nchar", false, true, false},
      {"numeric(12,2)", "numeric", false, false, true},
      {"timestamp(3) with time zone", "timestamp", true, false, false},
      {"timestamp with time zone", "timestamptz", true, false, false},
      {" int4 ", "int", false, false, true},
      {"double precision", "float", false, false, true},
      {"interval", "interval", false, false, true},
      {"smalldatetime", "smalldatetime", false, false, true},
      {"bit", "bit", false, true, false},
      {"boolean", "bool", false, true, false},
      {"enum('a','b')", "enum", false, true, false},
      {"a_very_long_custom_type_name_here", "a_very_long_custom_type_", false, false, false},
  };
  // Without foreign keys the answers rest on the column alone, here on its type.
  const ForeignKeyTargets none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const db::ColumnInfo col = column("c", c.type);
    EXPECT_EQ(column_type_class(c.type), c.type_class);
    EXPECT_EQ(is_temporal_column(col, none), c.temporal);
    EXPECT_EQ(is_status_like_column(col, none), c.status_like);
    EXPECT_EQ(is_measure_like_column(col, none), c.measure_like);
  }
  // The same int4 type passes as a measure in the rows above; being a primary key is what rules it
  // out.
  EXPECT_FALSE(is_measure_like_column(column("id", "int4", true), none));
}

TEST(EnrichmentPrompt, TableTextChoosesTwelveColumnsForMeaning) {
  std::vector<db::ColumnInfo> columns;
  // Seven primary keys are one more than the text has room for, so k7 must be left out.
  for (int i = 1; i <= 7; ++i) columns.push_back(column("k" + std::to_string(i), "int4", true));
  columns.push_back(column("customer_id", "int4"));
  columns.push_back(column("note", "text"));
  columns.push_back(column("created_at", "timestamptz"));
  columns.push_back(column("status", "varchar(20)"));
  columns.push_back(column("total", "numeric(12,2)"));
  columns.push_back(column("shipped_at", "date"));
  columns.push_back(column("qty", "integer"));
  columns.push_back(column("kind", "char(1)"));
  columns.push_back(column("extra", "text"));
  // The second key spans two columns, one of them k1, which makes k1 both a primary and a foreign
  // key.
  const std::vector<db::ForeignKeyInfo> keys = {
      db::ForeignKeyInfo{.columns = {"customer_id"}, .referenced_table = "customers", .referenced_columns = {"id"}},
      db::ForeignKeyInfo{.columns = {"customer_id", "k1"}, .referenced_table = "other", .referenced_columns = {"a", "b"}}};
  // Of sixteen columns twelve are shown. Keys take the first six places, which leaves out k7 and
  // customer_id. The other six are dealt in turn as time, status and measure: created_at, status,
  // total, then shipped_at, kind, qty. That is why kind stands before qty although the table has
  // them the other way round. The plain text columns note and extra get no place.
  EXPECT_EQ(render_enrichment_table(table(columns, keys)),
            "public.orders\n"
            "k1 PK,FK→other.a,b:int; k2 PK:int; k3 PK:int; k4 PK:int; k5 PK:int; k6 PK:int; created_at:timestamptz; "
            "status:varchar; total:numeric; shipped_at:date; kind:char; qty:int");
  // The type is shown only when it is not an ordinary table; "TABLE" and " base table " below add
  // nothing. Without columns the heading keeps its line break.
  EXPECT_EQ(render_enrichment_table(table({}, {}, "view")), "public.orders (view)\n");
  EXPECT_EQ(render_enrichment_table(table({column("id", "int4", true)}, {}, " base table ")), "public.orders\nid PK:int");
  // customer_id is part of both keys, and the first one in the list supplies the target.
  EXPECT_EQ(render_enrichment_table(table({column("customer_id", "int4")}, keys, "TABLE")),
            "public.orders\ncustomer_id FK→customers.id:int");
}

TEST(EnrichmentPrompt, SchemasAndBatchRequests) {
  const core::Json single = core::parse_json(table_enrichment_schema().text);
  EXPECT_EQ(single.at("required").dump(),
            R"(["description","aliases","keywords","entityKind","concepts","columns","relations"])");
  EXPECT_EQ(single.at("properties").at("columns").dump(),
            R"({"type":"array","items":{"type":"object","properties":{"name":{"type":"string"},)"
            R"("description":{"type":"string"},"aliases":{"type":"array","items":{"type":"string"}},)"
            R"("role":{"type":"string"},"concepts":{"type":"array","items":{"type":"string"}},)"
            R"("aggregations":{"type":"array","items":{"type":"string"}}},"required":["name","description","aliases",)"
            R"("role","concepts","aggregations"],"additionalProperties":false}})");
  const core::Json batch = core::parse_json(batch_enrichment_schema().text);
  const core::Json& item = batch.at("properties").at("tables").at("items");
  EXPECT_EQ(item.at("required").dump(),
            R"(["table","description","aliases","keywords","entityKind","concepts","columns","relations"])");
  // The name leads the required list but comes last among the properties. Both orders are fixed
  // here, which works because the JSON type keeps keys in the order they were added.
  EXPECT_EQ(item.at("properties").items().begin().key(), "description");
  EXPECT_EQ(std::prev(item.at("properties").end()).key(), "table");

  const EnrichmentTable one{"public.orders", table({column("id", "int4", true)})};
  // One table gets the plain instruction and the single schema. With an empty language nothing is
  // added after it.
  const EnrichmentPrompt alone = enrichment_batch_prompt({one}, "");
  EXPECT_EQ(alone.system, enrichment_instruction());
  EXPECT_EQ(alone.max_output_tokens, 768u);
  EXPECT_EQ(alone.schema, table_enrichment_schema());
  // The same table twice is not merged: both blocks appear, parted by a blank line, and the limit
  // doubles from 768 to 1536. The note on several tables goes between the instruction and the
  // language line.
  const EnrichmentPrompt pair = enrichment_batch_prompt({one, one}, "en");
  EXPECT_TRUE(pair.system.starts_with(std::string(enrichment_instruction()) + "\nSeveral tables are given"));
  EXPECT_NE(pair.system.find("exactly as given.\nWrite description"), std::string::npos);
  EXPECT_EQ(pair.user, "public.orders\nid PK:int\n\npublic.orders\nid PK:int");
  EXPECT_EQ(pair.max_output_tokens, 1536u);
  EXPECT_EQ(pair.schema, batch_enrichment_schema());
}

}  // namespace enrichment_prompt_test
}  // namespace quorvel::ai

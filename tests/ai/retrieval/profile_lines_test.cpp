/*
 * Checks the comment lines that describe a table's columns from its types, profile and enrichment.
 * The small helpers for numbers, names and types are tested first, then the choice of amount
 * columns, then whole outputs of column_profile_lines. Expected lines are compared as complete
 * vectors, so their order and exact wording matter as much as their content.
 */
#include "ai/retrieval/profile_lines.hpp"

#include <gtest/gtest.h>

namespace quorvel::ai::retrieval {
namespace {

using schema_index::ColumnProfile;
using schema_index::TableIndexEntry;
using schema_index::TableProfile;
using schema_index::ValueDomain;

db::ColumnInfo column(std::string name, std::string type, bool key = false) {
  return db::ColumnInfo{.name = std::move(name), .data_type = std::move(type), .is_primary_key = key};
}

TEST(ProfileLines, NumbersAndNames) {
  // Ties go to the even neighbour: 99.5 gives 100, but 0.5 gives 0 and 2.5 gives 2.
  EXPECT_EQ(whole_number_text(99.5), "100");
  EXPECT_EQ(whole_number_text(0.5), "0");
  EXPECT_EQ(whole_number_text(2.5), "2");
  EXPECT_EQ(whole_number_text(50), "50");
  EXPECT_EQ(shortest_decimal_text(3.0), "3");
  EXPECT_EQ(shortest_decimal_text(0.1), "0.1");
  // Large values are written out in full, without an exponent.
  EXPECT_EQ(shortest_decimal_text(1e21), "1000000000000000000000");
  for (const char* name : {"userPassword", "api_key", "authToken", "PIN", "clave", "mnemonic"}) {
    EXPECT_TRUE(sensitive_column_name(name)) << name;
  }
  // Whole words are matched, not fragments: "pinned" contains pin and "author" contains auth, yet
  // neither is sensitive, while "userPassword" is caught by its second word.
  for (const char* name : {"pinned", "author", "email"}) EXPECT_FALSE(sensitive_column_name(name)) << name;
  EXPECT_TRUE(is_text_type("character varying(20)"));
  EXPECT_FALSE(is_text_type("jsonb"));
  EXPECT_FALSE(is_text_type("integer"));
  EXPECT_EQ(join_with_more({"1", "2", "3", "4", "5", "6", "7"}), "1; 2; 3; 4; 5; 6; and 1 more");
}

TEST(ProfileLines, AmountColumns) {
  TableIndexEntry entry;
  entry.columns = {column("id", "numeric(10,2)", true), column("a", "decimal(12,0)"), column("b", "numeric(10, 0)"),
                   column("c", "numeric"),   column("d", "decimal(10,2)"),  column("e", "money"),
                   column("f", "number(10,2)"), column("g", "float8"),      column("h", "double precision"),
                   column("i", "real"),       column("j", "numeric(9,2)"),  column("k", "integer"),
                   column("fk_amount", "numeric(9,2)")};
  entry.foreign_keys = {db::ForeignKeyInfo{.columns = {"FK_AMOUNT"}}};
  // Without a profile the order is that of the table. The primary key, the two types with scale 0,
  // the integer and the foreign key are left out; FK_AMOUNT matches fk_amount because case is
  // ignored.
  EXPECT_EQ(amount_columns(entry), (std::vector<std::string>{"c", "d", "e", "f", "g", "h", "i", "j"}));
  // With a profile, d drops out because its minimum equals its maximum, so it holds a single
  // value. Column j moves to the front as the one remaining column with a mean, even a negative
  // one; the rest keep table order.
  entry.profile = TableProfile{.columns = {ColumnProfile{.column = "J", .avg = -50},
                                           ColumnProfile{.column = "d", .min = "5", .max = "5", .avg = 5}}};
  EXPECT_EQ(amount_columns(entry), (std::vector<std::string>{"j", "c", "e", "f", "g", "h", "i"}));
}

TEST(ProfileLines, Lines) {
  TableIndexEntry entry;
  entry.columns = {column("id", "integer", true), column("estado", "varchar(10)"), column("code", "text"),
                   column("total", "numeric(12,2)"), column("nota", "text"), column("userPassword", "varchar(9)"),
                   column("cliente_id", "integer")};
  entry.foreign_keys = {db::ForeignKeyInfo{.columns = {"cliente_id"}}};
  // Counts pair with values by position. "a\nb" has 1 of 200 rows, shown as <1% with the line
  // break turned into a space; the 41-character value is left out, which the ellipsis marks; "c"
  // has no count and so no percentage.
  ValueDomain domain{.values = {"a\nb", std::string(41, 'x'), "c"}, .counts = {1, 199}};
  entry.profile = TableProfile{.row_count = 200, .sampled = true, .columns = {
      ColumnProfile{.column = "estado", .null_rate = 0.1, .distinct_count = 3, .domain = domain},
      ColumnProfile{.column = "code", .distinct_count = 150},
      ColumnProfile{.column = "total", .min = "0", .max = "1000", .avg = 20},
      ColumnProfile{.column = "nota", .null_rate = 0.5, .domain = ValueDomain{.values = {"x"}}},
      ColumnProfile{.column = "userPassword", .distinct_count = 200, .min = "a", .max = "z"},
      ColumnProfile{.column = "cliente_id", .min = "1", .max = "9"}}};
  entry.enrichment = schema_index::TableEnrichment{.entity_kind = "transaction"};
  // qty is not among the table's columns, but its measure line is still written from the
  // enrichment.
  entry.enrichment->columns["qty"] = {.role = "Measure", .aggregations = {"COUNT"}};
  entry.enrichment->columns["TOTAL"] = {.role = "measure"};
  // The relation on cliente_id is left out because a foreign key already covers that column. The
  // one on vendedor_id has no meaning, so it is printed as RELATED.
  entry.enrichment->relations = {{.from_column = "cliente_id", .to_table = "s.c", .to_column = "id", .meaning = "X"},
                                 {.from_column = "vendedor_id", .to_table = "s.v", .to_column = "id"}};
  EXPECT_EQ(column_profile_lines(entry),
            (std::vector<std::string>{
                "# rows: 200 (capped read — a lower bound)",
                "# values: estado = a b (<1%), c, … (3 in all)",
                "# range: total 0..1000",
                "# identifies rows, does not group them — never compare these to a value typed by hand; look the row "
                "up and filter on its key: code",
                "# sparse: nota (50% empty)",
                "# mean held up by a few large values — an average over these describes almost no row: total (mean 20)",
                "# amounts (by column type, largest first — pick the one the question means; a document total is not "
                "the sum of its parts): total",
                "# entity: transaction",
                "# measures: qty [Measure] COUNT",
                "# relations: vendedor_id -RELATED-> s.v.id"}));
}

// Values are listed when the distinct count is at most a fifth of the rows: 4 of 20 and 5 of 25
// sit exactly on the limit and pass. Above it the column is reported as identifying rows instead.
TEST(ProfileLines, ValueListThresholds) {
  TableIndexEntry entry;
  entry.columns = {column("estado", "varchar(10)")};
  auto lines_for = [&](std::uint64_t rows, std::optional<std::uint64_t> distinct) {
    entry.profile = TableProfile{.row_count = rows, .columns = {ColumnProfile{
        .column = "estado", .distinct_count = distinct, .domain = ValueDomain{.values = {"a", "b", "c", "d"}}}}};
    return column_profile_lines(entry);
  };
  const std::string identifies =
      "# identifies rows, does not group them — never compare these to a value typed by hand; look the row up and "
      "filter on its key: estado";
  EXPECT_EQ(lines_for(19, 4), (std::vector<std::string>{"# rows: 19", identifies}));  // 4 of 19 is above a fifth
  EXPECT_EQ(lines_for(20, 4), (std::vector<std::string>{"# rows: 20", "# values: estado = a, b, c, d"}));
  EXPECT_EQ(lines_for(20, 5), (std::vector<std::string>{"# rows: 20", identifies}));  // 5 of 20 is above a fifth
  EXPECT_EQ(lines_for(25, 5), (std::vector<std::string>{"# rows: 25", "# values: estado = a, b, c, d"}));
  // The profile left by the last call still holds its values and distinct count, but without a row
  // count no line is written at all.
  entry.profile->row_count.reset();
  EXPECT_TRUE(column_profile_lines(entry).empty());
}

}  // namespace
}  // namespace quorvel::ai::retrieval

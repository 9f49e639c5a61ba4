/*
 * Checks how cell texts turn into column kinds. The first tests feed single texts to the number
 * parsers and date patterns, and the later ones build small tables and ask infer_column_kinds for
 * one kind per column. The two levels lean on each other: a text that a parser refuses here is
 * what pushes a whole column on to a wider kind or to text.
 */
#include "import_files/column_kinds.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace quorvel::import_files {
namespace {

// A one-column table of `values` (none for NULL).
SourceTable column_of(std::initializer_list<std::optional<std::string_view>> values) {
  SourceTable table{.header = {"v"}};
  for (const auto& value : values) {
    // A default CellValue is NULL and still takes its place in the row, so every value gives one
    // row of one cell.
    table.cells.push_back(value ? table.text->copy(*value) : CellValue{});
    table.end_row();
  }
  return table;
}

TEST(TextPatterns, AcceptOnlyTheirOwnForms) {
  EXPECT_EQ(parse_integer_text("-42"), -42);
  EXPECT_EQ(parse_integer_text("0"), 0);
  // Fifteen digits pass and the sixteen of 1000000000000000 below do not; a column holding that
  // number becomes kReal instead.
  EXPECT_EQ(parse_integer_text("999999999999999"), 999999999999999);
  // Read as a number, "007" would lose its zeros, so a leading zero is enough to refuse the text.
  for (const std::string_view refused : {"007", "+1", "1 000", "1e3", "1000000000000000", "", "-", "- 1"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(parse_integer_text(refused), std::nullopt);
  }
  EXPECT_EQ(parse_float_text("12.5"), 12.5);
  EXPECT_EQ(parse_float_text("1e-3"), 0.001);
  EXPECT_EQ(parse_float_text("0.25"), 0.25);
  EXPECT_EQ(parse_float_text("-7"), -7.0);
  // "1e400" has a valid form but lies beyond the range of a double, so it is refused and not
  // turned into infinity.
  for (const std::string_view refused : {".5", "05.5", "1,5", "inf", "1e", "1e400", "NaN", "1-2", "+1.5"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(parse_float_text(refused), std::nullopt);
  }
  EXPECT_EQ(parse_decimal_comma("3,14"), 3.14);
  EXPECT_EQ(parse_decimal_comma("-0,5"), -0.5);
  // "12" has no comma and is refused here, although a column of "3,5" and "4" is still
  // kDecimalComma: inference has to allow whole numbers beside the comma form.
  for (const std::string_view refused : {"1.234,56", "12,", "1,2,3", "12", ",5", "1,5e3"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(parse_decimal_comma(refused), std::nullopt);
  }
}

TEST(TextPatterns, MatchDatesAndTheFiveDateTimeForms) {
  EXPECT_TRUE(is_date_text("2024-01-31"));
  // The form is right but the day does not exist, so the calendar is checked too.
  EXPECT_FALSE(is_date_text("2024-02-30"));
  EXPECT_FALSE(is_date_text("31/01/2024"));
  EXPECT_FALSE(is_date_text("2024-01-31 08:00"));
  // Seconds may be left out only after a space: the same text with a "T" is among the refused ones
  // below.
  for (const std::string_view accepted : {"2024-01-31 08:30:00", "2024-01-31T08:30:00", "2024-01-31 08:30:00.250",
                                          "2024-01-31T08:30:00.5", "2024-01-31 08:30"}) {
    SCOPED_TRACE(accepted);
    EXPECT_TRUE(is_date_time_text(accepted));
  }
  for (const std::string_view refused : {"2024-01-31T08:30", "2024-01-31 24:00:00", "2024-01-31 08:30:00.", "2024-01-31"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(is_date_time_text(refused));
  }
}

TEST(InferColumnKinds, TakesTheFirstRuleThatHoldsForEveryValue) {
  struct Case {
    std::initializer_list<std::optional<std::string_view>> values;
    ColumnKind kind;
  };
  // One value can decide the column: "1,5" with "2.5" fits neither the comma form nor the point
  // form, so both stay text. NULLs have no say, and a column of nothing else is text.
  for (const Case& c : std::initializer_list<Case>{
           {{"1", "2", "-3"}, ColumnKind::kInteger},
           {{"1", "2.5"}, ColumnKind::kReal},
           {{"007", "12"}, ColumnKind::kText},
           {{"1000000000000000", "1"}, ColumnKind::kReal},
           {{"3,5", "4", "10,25"}, ColumnKind::kDecimalComma},
           {{"1,5", "2.5"}, ColumnKind::kText},
           {{"2024-01-31", "2024-02-01"}, ColumnKind::kDate},
           {{"2024-01-31", "2024-02-01", "2024-02-01 08:30"}, ColumnKind::kDateTime},
           {{"2024-01-31", "31/01/2024"}, ColumnKind::kText},
           {{"true", "false"}, ColumnKind::kText},
           {{std::nullopt, std::nullopt}, ColumnKind::kText},
           {{std::nullopt, "5"}, ColumnKind::kInteger},
       }) {
    const SourceTable table = column_of(c.values);
    EXPECT_EQ(infer_column_kinds(table, 1), std::vector<ColumnKind>{c.kind}) << ::testing::PrintToString(
        std::vector<std::optional<std::string_view>>(c.values));
  }
}

TEST(InferColumnKinds, TreatsCellsPastAShortRowAsNull) {
  SourceTable table{.header = {"a", "b"}};
  table.cells = {table.text->copy("1"), table.text->copy("x")};
  table.end_row();
  table.cells.push_back(table.text->copy("2"));
  table.end_row();
  // The second row stops after "2", so b holds "x" and NULL. The third column asked for has no
  // cell in either row and comes out as text, like a column of NULLs.
  EXPECT_EQ(infer_column_kinds(table, 3),
            (std::vector<ColumnKind>{ColumnKind::kInteger, ColumnKind::kText, ColumnKind::kText}));
}

}  // namespace
}  // namespace quorvel::import_files

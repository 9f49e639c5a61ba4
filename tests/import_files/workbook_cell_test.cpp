/*
 * Checks the text that cell_to_text gives for a workbook cell of each kind, with nullopt where the
 * cell counts as null. Numbers and date serials get tables of cases because rounding and calendar
 * rules decide their results; the other kinds need one or two examples each.
 */
#include "import_files/workbook_cell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

namespace quorvel::import_files {
namespace {

TEST(CellToText, WritesNumbersWithoutExponents) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Large and small values are written out in full, and 0.1 stays "0.1" rather than the longer
  // decimal expansion of its binary value.
  for (const Case& c : std::initializer_list<Case>{
           {3.0, "3"},
           {42.0, "42"},
           {-7.0, "-7"},
           {1e15, "1000000000000000"},
           {0.1, "0.1"},
           {0.000025, "0.000025"},
           {1.5e20, "150000000000000000000"},
           {2.5, "2.5"},
           {-0.125, "-0.125"},
           {std::numeric_limits<double>::infinity(), "inf"},
           {-std::numeric_limits<double>::infinity(), "-inf"},
           {std::nan(""), "NaN"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cell_to_text(WorkbookCell{.kind = CellKind::kFloat, .number = c.value}), c.text);
  }
}

TEST(CellToText, TurnsSerialsIntoDatesWithTheLeapDayAndTheTwoSystems) {
  struct Case {
    double serial;
    bool date_1904;
    std::optional<std::string> text;
  };
  // The 1900 system counts a 29 February 1900 that did not exist, so serials 59 and 60 both give
  // the 28th and 61 gives 1 March. The 1904 system starts 1,462 days later: 43830 there is the
  // same day as 45292 here. A serial beyond the calendar's range gives null.
  for (const Case& c : std::initializer_list<Case>{
           {45292, false, "2024-01-01"},
           {45292.5, false, "2024-01-01 12:00:00"},
           {59, false, "1900-02-28"},
           {60, false, "1900-02-28"},
           {61, false, "1900-03-01"},
           {1, false, "1900-01-01"},
           {0.75, false, "1899-12-30 18:00:00"},  // a time of day alone
           {43830, true, "2024-01-01"},
           {0, true, "1904-01-01"},
           {45292.000000004, false, "2024-01-01"},        // 0.35 ms rounds to midnight
           {45292.00001, false, "2024-01-01 00:00:00"},   // 864 ms: a fraction, not midnight
           {1e9, false, std::nullopt},
       }) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(cell_to_text(WorkbookCell{.kind = CellKind::kDateTime, .number = c.serial, .date_1904 = c.date_1904}),
              c.text);
  }
}

TEST(CellToText, ConvertsTheOtherKinds) {
  EXPECT_EQ(cell_to_text(WorkbookCell{.kind = CellKind::kInteger, .integer = -12}), "-12");
  EXPECT_EQ(cell_to_text(WorkbookCell{.kind = CellKind::kText, .text = "  a b\u00A0"}), "a b");
  EXPECT_EQ(cell_to_text(WorkbookCell{.kind = CellKind::kText, .text = " \t "}), std::nullopt);
  EXPECT_EQ(cell_to_text(WorkbookCell{.kind = CellKind::kBoolean, .boolean = true}), "true");
  EXPECT_EQ(cell_to_text(WorkbookCell{.kind = CellKind::kBoolean}), "false");
  // ISO date texts pass through as they are, trailing space included, unlike plain text, which is
  // trimmed.
  EXPECT_EQ(cell_to_text(WorkbookCell{.kind = CellKind::kIsoDateTime, .text = "2024-01-01T12:00:00 "}),
            "2024-01-01T12:00:00 ");
  EXPECT_EQ(cell_to_text(WorkbookCell{.kind = CellKind::kIsoDuration, .text = "PT12H30M00S"}), "PT12H30M00S");
  // An error cell becomes null; its code is not kept as text.
  EXPECT_EQ(cell_to_text(WorkbookCell{.kind = CellKind::kError, .text = "#N/A"}), std::nullopt);
  EXPECT_EQ(cell_to_text(WorkbookCell{}), std::nullopt);
}

}  // namespace
}  // namespace quorvel::import_files

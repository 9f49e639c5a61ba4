#include "import_files/sheet_rows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::import_files {
namespace {

using TextRow = std::vector<std::optional<std::string>>;

// Rows kept as bytes come back cell for cell: columns and lengths past one
// byte of their encoding, empty texts (a value, not NULL), a row larger
// than a block, and the byte budget refusing the row that would pass it.
TEST(HeldRows, GivesBackEveryRowAndRefusesOnePastTheBudget) {
  const std::string long_text(3 * 1024 * 1024, 'x');
  const std::vector<std::vector<SheetCell>> rows = {
      {{0, "a"}, {127, "b"}, {128, std::string_view("", 0)}},
      {{16383, "Zoë"}, {UINT32_MAX, std::string_view(long_text.data(), 300)}},
      {{5, long_text}},
  };
  HeldRows held;
  for (const std::vector<SheetCell>& row : rows) ASSERT_TRUE(held.add(row, 4 * 1024 * 1024));
  EXPECT_FALSE(held.add(rows[2], 4 * 1024 * 1024));
  std::vector<std::vector<std::pair<std::uint32_t, std::string>>> seen;
  held.each([&](std::span<const SheetCell> cells) {
    auto& row = seen.emplace_back();
    for (const SheetCell& cell : cells) {
      EXPECT_FALSE(is_null(cell.value));
      row.emplace_back(cell.column, std::string(cell.value));
    }
  });
  ASSERT_EQ(seen.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(seen[r].size(), rows[r].size());
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      EXPECT_EQ(seen[r][c].first, rows[r][c].column);
      EXPECT_EQ(seen[r][c].second, rows[r][c].value);
    }
  }
}

// The first read: the first row is the header, the others decide the
// kinds, a cell given twice keeps its last value, and the rows laid out
// again are as wide as the used columns.
TEST(SheetScan, FindsHeaderAndKindsAndLaysRowsOutAsWideAsTheSheet) {
  SheetScan scan(1024);
  SheetCells cells(scan);
  cells.add(3, 2, WorkbookCell{.kind = CellKind::kText, .text = "id"});
  cells.add(3, 4, WorkbookCell{.kind = CellKind::kText, .text = "when"});
  cells.add(4, 2, WorkbookCell{.kind = CellKind::kInteger, .integer = 1});
  cells.add(4, 4, WorkbookCell{.kind = CellKind::kIsoDateTime, .text = "2024-01-02"});
  cells.add(6, 4, WorkbookCell{.kind = CellKind::kText, .text = "not a date"});
  cells.add(6, 4, WorkbookCell{.kind = CellKind::kIsoDateTime, .text = "2024-01-03"});
  cells.add(6, 3, WorkbookCell{.kind = CellKind::kError});
  cells.finish();
  ASSERT_TRUE(cells.rows_in_order());
  EXPECT_EQ(cells.first_column(), 2u);
  ASSERT_EQ(cells.width(), 3u);
  EXPECT_EQ(scan.header(2, 3), (std::vector<std::string>{"id", "", "when"}));
  EXPECT_EQ(scan.kinds(2, 3), (std::vector<ColumnKind>{ColumnKind::kInteger, ColumnKind::kText, ColumnKind::kDate}));
  EXPECT_EQ(scan.rows_after_header(), 2u);
  ASSERT_TRUE(scan.holds_every_row());

  std::vector<TextRow> rows;
  const RowVisitor visit = [&](std::span<const CellValue> row) {
    TextRow& texts = rows.emplace_back();
    for (const CellValue value : row) texts.push_back(is_null(value) ? std::nullopt : std::optional<std::string>(value));
  };
  SheetRowWriter writer(2, 3, visit, false);
  scan.take_held_rows().each([&](std::span<const SheetCell> row) { writer.take_row(row); });
  EXPECT_EQ(rows, (std::vector<TextRow>{{"1", std::nullopt, "2024-01-02"}, {std::nullopt, std::nullopt, "2024-01-03"}}));
}

TEST(SheetCells, StopsHandingRowsOnWhenARowComesBack) {
  SheetScan scan(1024);
  SheetCells cells(scan);
  cells.add(1, 0, WorkbookCell{.kind = CellKind::kText, .text = "h"});
  cells.add(2, 0, WorkbookCell{.kind = CellKind::kText, .text = "a"});
  cells.add(1, 1, WorkbookCell{.kind = CellKind::kText, .text = "late"});
  cells.finish();
  EXPECT_FALSE(cells.rows_in_order());
}

}  // namespace
}  // namespace quorvel::import_files

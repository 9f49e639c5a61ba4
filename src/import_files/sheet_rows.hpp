#pragma once
// The two reads of a workbook sheet that is loaded without being held:
// the first finds its header and what each column's values allow it to be,
// the second hands its rows to the loader as wide as the sheet, so memory
// does not grow with the rows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "import_files/column_kinds.hpp"
#include "import_files/sheet_cells.hpp"

namespace quorvel::import_files {

// The first read: the first row that holds a value is the header; the
// values of every later row are evidence for their column's kind, and are
// kept, their texts copied into `text`, until they pass `held_cells`.
class SheetScan : public SheetRowSink {
 public:
  SheetScan(TextStore& text, std::size_t held_cells) : text_(text), held_cells_limit_(held_cells) {}
  void take_row(std::span<const SheetCell> cells) override;

  // Whether every row after the header was kept.
  bool holds_every_row() const { return holding_; }
  // Lays the kept rows out in `table`, `width` cells from `first_column`
  // each. Only when holds_every_row.
  void fill_rows(SourceTable& table, std::uint32_t first_column, std::size_t width) const;

  // For the sheet's used columns (SheetCells::first_column and width):
  // the header's texts, empty where it has none, and each column's kind.
  std::vector<std::string> header(std::uint32_t first_column, std::size_t width) const;
  std::vector<ColumnKind> kinds(std::uint32_t first_column, std::size_t width) const;
  std::size_t rows_after_header() const { return rows_after_header_; }

 private:
  ColumnEvidence& evidence_of(std::uint32_t column);

  TextStore& text_;
  std::size_t held_cells_limit_;
  bool holding_ = true;
  std::vector<SheetCell> held_cells_{};
  std::vector<std::size_t> held_row_ends_{};
  bool header_seen_ = false;
  std::vector<std::pair<std::uint32_t, std::string>> header_cells_{};
  // By column from `evidence_base_`.
  std::vector<ColumnEvidence> evidence_{};
  std::uint32_t evidence_base_ = 0;
  std::size_t rows_after_header_ = 0;
};

// The second read: each row after the header, `width` cells from
// `first_column`, to `visit`.
class SheetRowWriter : public SheetRowSink {
 public:
  SheetRowWriter(std::uint32_t first_column, std::size_t width, const RowVisitor& visit)
      : first_column_(first_column), width_(width), visit_(visit) {}
  // Throws WorkbookError "the sheet changed while it was read" for a cell
  // outside the columns the first read found.
  void take_row(std::span<const SheetCell> cells) override;

 private:
  std::uint32_t first_column_;
  std::size_t width_;
  const RowVisitor& visit_;
  bool header_passed_ = false;
  std::vector<CellValue> row_{};
};

}  // namespace quorvel::import_files

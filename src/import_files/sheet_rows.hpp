#pragma once
// The reads of a workbook sheet that is loaded without being held as
// cells: the first finds its header and what each column's values allow
// it to be, and keeps its rows as compact bytes up to a budget; the rows
// are then handed to the loader, as wide as the sheet, from those bytes or,
// past the budget, from a second read. Memory does not grow with the rows
// past the budget.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "import_files/column_kinds.hpp"
#include "import_files/sheet_cells.hpp"

namespace quorvel::import_files {

// Rows of cells one after the other as bytes, a few bytes a cell more than
// its text: for each row its cell count, and for each cell its column and
// its text's length (LEB128 each), then the text. A row never spans two
// blocks, so a cell's text is read in place.
class HeldRows {
 public:
  // Appends `cells` as one row; false, and nothing appended, when that
  // would make the rows more than `limit` bytes.
  bool add(std::span<const SheetCell> cells, std::size_t limit);
  // Hands each row to `take`, its texts valid for the call.
  void each(const std::function<void(std::span<const SheetCell>)>& take) const;

 private:
  std::vector<std::string> blocks_{};
  std::size_t bytes_ = 0;
  std::string row_{};
};

// The first read: the first row that holds a value is the header; the
// values of every later row are evidence for their column's kind, and the
// rows are kept while they take at most `held_bytes`.
class SheetScan : public SheetRowSink {
 public:
  explicit SheetScan(std::size_t held_bytes) : held_limit_(held_bytes) {}
  void take_row(std::span<const SheetCell> cells) override;

  // Whether every row after the header was kept.
  bool holds_every_row() const { return holding_; }
  // The kept rows. Only when holds_every_row.
  HeldRows take_held_rows() { return std::move(held_); }

  // For the sheet's used columns (SheetCells::first_column and width):
  // the header's texts, empty where it has none, and each column's kind.
  std::vector<std::string> header(std::uint32_t first_column, std::size_t width) const;
  std::vector<ColumnKind> kinds(std::uint32_t first_column, std::size_t width) const;
  std::size_t rows_after_header() const { return rows_after_header_; }

 private:
  ColumnEvidence& evidence_of(std::uint32_t column);

  std::size_t held_limit_;
  bool holding_ = true;
  HeldRows held_{};
  bool header_seen_ = false;
  std::vector<std::pair<std::uint32_t, std::string>> header_cells_{};
  // By column from `evidence_base_`.
  std::vector<ColumnEvidence> evidence_{};
  std::uint32_t evidence_base_ = 0;
  std::size_t rows_after_header_ = 0;
};

// Lays rows out `width` cells from `first_column` for `visit`; the first
// row it takes is the header, passed over, when `header_first`.
class SheetRowWriter : public SheetRowSink {
 public:
  SheetRowWriter(std::uint32_t first_column, std::size_t width, const RowVisitor& visit, bool header_first)
      : first_column_(first_column), width_(width), visit_(visit), header_passed_(!header_first) {}
  // Throws WorkbookError "the sheet changed while it was read" for a cell
  // outside the columns the first read found.
  void take_row(std::span<const SheetCell> cells) override;

 private:
  std::uint32_t first_column_;
  std::size_t width_;
  const RowVisitor& visit_;
  bool header_passed_;
  std::vector<CellValue> row_{};
};

}  // namespace quorvel::import_files

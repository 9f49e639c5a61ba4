#pragma once
// One sheet's cells as a workbook reader walks it, bounded in memory: only
// cells that hold something are kept (so repeated or formatted empty rows
// and columns cost nothing), each converted to its text once, and a sheet
// past kMaxSheetCells is refused rather than read.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "import_files/source_table.hpp"
#include "import_files/workbook_cell.hpp"

namespace quorvel::import_files {

// The most cells one sheet may hold, counted over its used rectangle without
// its empty rows. About 16 bytes each in memory, plus their texts.
inline constexpr std::size_t kMaxSheetCells = 10'000'000;

// A sheet or a workbook that cannot be read; the text is the reason.
class WorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SheetCells {
 public:
  // Texts the cells do not already own are copied into `text`.
  explicit SheetCells(TextStore& text) : text_(text) {}

  // Adds the cell at 0-based `row` and `column`. A text cell's bytes must
  // live in `text` (or longer) when `text_is_stored` is true; otherwise they
  // are copied. Throws WorkbookError past kMaxSheetCells.
  void add(std::uint32_t row, std::uint32_t column, const WorkbookCell& cell, bool text_is_stored = false);

  // Throws WorkbookError when the cells of `rows` rows of `columns` cells
  // would pass kMaxSheetCells, so a reader can refuse before expanding.
  static void check_cell_count(std::uint64_t rows, std::uint64_t columns);

  // Sorts the cells and prepares the row walk. Throws WorkbookError when the
  // used rectangle without its empty rows passes kMaxSheetCells.
  void finish();
  // The next row, from the first to the last used column, that holds at
  // least one value; false after the last. Only after `finish`.
  bool next_non_empty_row(std::vector<CellValue>& row);

 private:
  struct Entry {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    CellValue value{};
  };
  TextStore& text_;
  std::vector<Entry> entries_{};
  std::uint32_t first_column_ = UINT32_MAX;
  std::uint32_t last_column_ = 0;
  std::size_t next_entry_ = 0;
};

}  // namespace quorvel::import_files

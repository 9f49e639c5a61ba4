#pragma once
// One sheet's cells as a workbook reader walks it, bounded in memory: only
// cells that hold something are kept (so repeated or formatted empty rows
// and columns cost nothing), each converted to its text once, and a sheet
// past kMaxSheetCells cells or kMaxSheetTextBytes of text is refused rather
// than read.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "import_files/source_table.hpp"
#include "import_files/workbook_cell.hpp"

namespace quorvel::import_files {

// The most cells one sheet may hold, counted over its used rectangle without
// its empty rows. About 16 bytes each in memory, plus their texts.
inline constexpr std::size_t kMaxSheetCells = 10'000'000;
// The most text one sheet's cells may hold in all, as large as the largest
// part a sheet may be read from; text a file only asks for (ods spaces
// repeated by a count) counts before it is written.
inline constexpr std::size_t kMaxSheetTextBytes = std::size_t{256} * 1024 * 1024;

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
  // are copied. Throws WorkbookError past kMaxSheetCells or
  // kMaxSheetTextBytes.
  void add(std::uint32_t row, std::uint32_t column, const WorkbookCell& cell, bool text_is_stored = false);

  // Throws WorkbookError when `rows` rows of `columns` cells more would pass
  // kMaxSheetCells, so a reader can refuse repeated cells before expanding.
  void check_room(std::uint64_t rows, std::uint64_t columns) const;
  // Copies `text` into the store once, for cells that share it, counted
  // against kMaxSheetTextBytes.
  std::string_view store_text(std::string_view text);
  // How much more text the sheet may hold.
  std::size_t text_room() const { return kMaxSheetTextBytes - text_bytes_; }
  // Throws the WorkbookError of a sheet past kMaxSheetTextBytes.
  [[noreturn]] static void refuse_text();

  // Sorts the cells and prepares the row walk. Throws WorkbookError when the
  // used rectangle without its empty rows passes kMaxSheetCells.
  void finish();
  // The rows that hold a value, and the width from the first to the last
  // used column. Only after `finish`.
  std::size_t row_count() const { return row_count_; }
  std::size_t width() const { return row_count_ == 0 ? 0 : std::size_t{last_column_} - first_column_ + 1; }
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
  // In blocks rather than one array, which would briefly hold its old and
  // new copies each time it grows.
  std::deque<Entry> entries_{};
  std::size_t row_count_ = 0;
  std::size_t text_bytes_ = 0;
  std::uint32_t first_column_ = UINT32_MAX;
  std::uint32_t last_column_ = 0;
  std::size_t next_entry_ = 0;
};

}  // namespace quorvel::import_files

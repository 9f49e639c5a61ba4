#pragma once
// One sheet's cells as a workbook reader walks it, bounded in memory: only
// cells that hold something count (so repeated or formatted empty rows and
// columns cost nothing), each converted to its text once, and a sheet past
// kMaxSheetCells cells or kMaxSheetTextBytes of text is refused rather than
// read. While the rows come in order, each row is handed on as soon as the
// next one starts and only that row is kept; a sheet whose rows do not come
// in order is held whole and sorted.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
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

// Where the text of a text cell lives when it is added.
enum class CellText {
  // Anywhere for the call: counted against the sheet's text and copied.
  kCopy,
  // Anywhere for the call, already counted (SheetCells::count_text): copied.
  kCounted,
  // In the workbook's own store for as long as the sheet is read (a shared
  // string): neither counted nor copied.
  kKept,
};

// One cell that holds a value, by its 0-based column.
struct SheetCell {
  std::uint32_t column = 0;
  CellValue value{};
};

// Takes a sheet's rows in order as they are put together.
class SheetRowSink {
 public:
  virtual ~SheetRowSink() = default;
  // The cells of the next row that holds a value, by column, one a column;
  // the views last for the call.
  virtual void take_row(std::span<const SheetCell> cells) = 0;
};

class SheetCells {
 public:
  // Hands each row to `rows` once the next one starts (the last in
  // `finish`). When a row comes before one already handed on, it stops
  // handing rows on and `rows_in_order` turns false: the sheet must be read
  // again with the other constructor.
  explicit SheetCells(SheetRowSink& rows) : rows_(&rows) {}
  // Holds every cell, its texts copied into `text`, until `finish`.
  explicit SheetCells(TextStore& text) : held_text_(&text) {}

  // Adds the cell at 0-based `row` and `column`. Throws WorkbookError past
  // kMaxSheetCells or kMaxSheetTextBytes.
  void add(std::uint32_t row, std::uint32_t column, const WorkbookCell& cell, CellText text = CellText::kCopy);

  // Throws WorkbookError when `rows` rows of `columns` cells more would pass
  // kMaxSheetCells, so a reader can refuse repeated cells before expanding.
  void check_room(std::uint64_t rows, std::uint64_t columns) const;
  // Counts `text` once against kMaxSheetTextBytes, for cells that share it.
  void count_text(std::string_view text);
  // How much more text the sheet may hold.
  std::size_t text_room() const { return kMaxSheetTextBytes - text_bytes_; }
  // Throws the WorkbookError of a sheet past kMaxSheetTextBytes.
  [[noreturn]] static void refuse_text();
  // Throws the WorkbookError of a sheet past kMaxSheetCells.
  [[noreturn]] static void refuse_size();

  // Hands on the last row, or sorts the held cells and prepares the row
  // walk. Throws WorkbookError when the used rectangle without its empty
  // rows passes kMaxSheetCells.
  void finish();
  bool rows_in_order() const { return in_order_; }
  // The rows that hold a value, and the width from the first to the last
  // used column (cells of errors or blank texts included). Only after
  // `finish`.
  std::size_t row_count() const { return row_count_; }
  std::uint32_t first_column() const { return first_column_; }
  std::size_t width() const { return row_count_ == 0 ? 0 : std::size_t{last_column_} - first_column_ + 1; }
  // The next held row, from the first to the last used column, that holds
  // at least one value; false after the last. Only after `finish`, of a
  // sheet held whole.
  bool next_non_empty_row(std::vector<CellValue>& row);

 private:
  struct Entry {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    CellValue value{};
  };
  void hand_on_pending_row();

  SheetRowSink* rows_ = nullptr;
  TextStore* held_text_ = nullptr;
  // The row being put together, or every cell of a sheet held whole. In
  // blocks rather than one array, which would briefly hold its old and new
  // copies each time it grows.
  std::deque<Entry> entries_{};
  // The texts of the row being put together.
  TextStore row_text_{};
  std::vector<SheetCell> row_cells_{};
  bool in_order_ = true;
  std::uint32_t last_handed_row_ = 0;
  std::size_t cell_count_ = 0;
  std::size_t row_count_ = 0;
  std::size_t text_bytes_ = 0;
  std::uint32_t first_column_ = UINT32_MAX;
  std::uint32_t last_column_ = 0;
  std::size_t next_entry_ = 0;
};

}  // namespace quorvel::import_files

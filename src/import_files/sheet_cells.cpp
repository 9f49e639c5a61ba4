/*
 * Gathers cells into rows in one of two ways, set by the constructor. With a row sink, entries_
 * holds the pending row, which is sorted, freed of repeated columns and handed on when another row
 * starts; a row that goes backwards ends this for good. With a text store, entries_ keeps the
 * cells until `finish` sorts them for next_non_empty_row to walk. Both ways share the limits on
 * cells and text.
 */
#include "import_files/sheet_cells.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/unicode_text.hpp"

namespace quorvel::import_files {
namespace {

void check_cell_count(std::uint64_t rows, std::uint64_t columns, std::uint64_t room) {
  // Dividing avoids an overflow in rows times columns. With room for 10 and 3 columns, 10 / 3 is
  // 3, so 3 rows pass and 4 are refused.
  if (columns != 0 && rows > room / columns) SheetCells::refuse_size();
}

}  // namespace

void SheetCells::refuse_size() {
  throw WorkbookError(fmt::format("the sheet holds more than {} cells", kMaxSheetCells));
}

void SheetCells::refuse_text() {
  throw WorkbookError(fmt::format("the sheet holds more than {} bytes of text", kMaxSheetTextBytes));
}

void SheetCells::check_room(std::uint64_t rows, std::uint64_t columns) const {
  check_cell_count(rows, columns, kMaxSheetCells - cell_count_);
}

void SheetCells::count_text(std::string_view text) {
  if (text.size() > text_room()) refuse_text();
  text_bytes_ += text.size();
}

void SheetCells::add(std::uint32_t row, std::uint32_t column, const WorkbookCell& cell, CellText text) {
  if (cell.kind == CellKind::kEmpty) return;
  // The used columns widen before the returns below, so a blank text or a cell without a text
  // still counts towards the width.
  first_column_ = std::min(first_column_, column);
  last_column_ = std::max(last_column_, column);
  std::optional<std::string> converted;
  std::string_view value_text;
  if (cell.kind == CellKind::kText) {
    value_text = core::trim_unicode_white_space(cell.text);
    if (value_text.empty()) return;
  } else {
    converted = cell_to_text(cell);
    if (!converted) return;
    value_text = *converted;
    // `converted` ends with this call, so its text must be copied whatever the caller passed.
    text = CellText::kCopy;
  }
  if (text == CellText::kCopy) count_text(value_text);
  if (cell_count_ >= kMaxSheetCells) refuse_size();
  ++cell_count_;
  if (rows_) {
    // Once the order is lost, cells still count against the limits but are no longer stored.
    if (!in_order_) return;
    // Without the row_count_ test, a first cell in row 0 would seem already handed on, since
    // last_handed_row_ starts at 0.
    const bool before_handed = row_count_ != 0 && row <= last_handed_row_;
    const bool other_row = !entries_.empty() && row != entries_.front().row;
    if (before_handed || (other_row && row < entries_.front().row)) {
      in_order_ = false;
      entries_.clear();
      row_text_.clear();
      return;
    }
    // This must precede the copy below, because handing on clears row_text_.
    if (other_row) hand_on_pending_row();
  }
  TextStore& store = held_text_ ? *held_text_ : row_text_;
  const CellValue value = text == CellText::kKept ? value_text : store.copy(value_text);
  entries_.push_back(Entry{.row = row, .column = column, .value = value});
}

void SheetCells::hand_on_pending_row() {
  const auto left_of = [](const Entry& a, const Entry& b) { return a.column < b.column; };
  if (!std::is_sorted(entries_.begin(), entries_.end(), left_of)) {
    // Stable, so cells of one column stay in the order they were added and the last one wins
    // below.
    std::stable_sort(entries_.begin(), entries_.end(), left_of);
  }
  // A cell given twice keeps its last value.
  row_cells_.clear();
  for (const Entry& entry : entries_) {
    if (!row_cells_.empty() && row_cells_.back().column == entry.column) {
      row_cells_.back().value = entry.value;
    } else {
      row_cells_.push_back(SheetCell{.column = entry.column, .value = entry.value});
    }
  }
  last_handed_row_ = entries_.front().row;
  ++row_count_;
  rows_->take_row(row_cells_);
  entries_.clear();
  row_text_.clear();
}

void SheetCells::finish() {
  if (rows_) {
    if (in_order_ && !entries_.empty()) hand_on_pending_row();
  } else {
    const auto before = [](const Entry& a, const Entry& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    if (!std::is_sorted(entries_.begin(), entries_.end(), before)) {
      std::stable_sort(entries_.begin(), entries_.end(), before);
    }
    row_count_ = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i == 0 || entries_[i].row != entries_[i - 1].row) ++row_count_;
    }
    next_entry_ = 0;
  }
  // Few cells can span a large rectangle: 2 rows that reach from column 0 to 9,999,999 are
  // refused. With no rows the columns may be unset, so the check is skipped.
  if (row_count_ != 0) check_cell_count(row_count_, std::uint64_t{last_column_} - first_column_ + 1, kMaxSheetCells);
}

bool SheetCells::next_non_empty_row(std::vector<CellValue>& row) {
  if (next_entry_ >= entries_.size()) return false;
  row.assign(std::size_t{last_column_} - first_column_ + 1, CellValue{});
  const std::uint32_t row_number = entries_[next_entry_].row;
  for (; next_entry_ < entries_.size() && entries_[next_entry_].row == row_number; ++next_entry_) {
    row[entries_[next_entry_].column - first_column_] = entries_[next_entry_].value;
  }
  return true;
}

}  // namespace quorvel::import_files

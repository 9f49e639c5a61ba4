#include "import_files/sheet_cells.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/unicode_text.hpp"

namespace quorvel::import_files {
namespace {

[[noreturn]] void refuse_size() {
  throw WorkbookError(fmt::format("the sheet holds more than {} cells", kMaxSheetCells));
}

void check_cell_count(std::uint64_t rows, std::uint64_t columns, std::uint64_t room) {
  if (columns != 0 && rows > room / columns) refuse_size();
}

}  // namespace

void SheetCells::check_room(std::uint64_t rows, std::uint64_t columns) const {
  check_cell_count(rows, columns, kMaxSheetCells - entries_.size());
}

void SheetCells::refuse_text() {
  throw WorkbookError(fmt::format("the sheet holds more than {} bytes of text", kMaxSheetTextBytes));
}

std::string_view SheetCells::store_text(std::string_view text) {
  if (text.size() > text_room()) refuse_text();
  text_bytes_ += text.size();
  return text_.copy(text);
}

void SheetCells::add(std::uint32_t row, std::uint32_t column, const WorkbookCell& cell, bool text_is_stored) {
  if (cell.kind == CellKind::kEmpty) return;
  first_column_ = std::min(first_column_, column);
  last_column_ = std::max(last_column_, column);
  CellValue value{};
  if (cell.kind == CellKind::kText) {
    const std::string_view trimmed = core::trim_unicode_white_space(cell.text);
    if (!trimmed.empty()) value = text_is_stored ? trimmed : store_text(trimmed);
  } else if (const std::optional<std::string> converted = cell_to_text(cell)) {
    value = store_text(*converted);
  }
  if (is_null(value)) return;
  if (entries_.size() >= kMaxSheetCells) refuse_size();
  entries_.push_back(Entry{.row = row, .column = column, .value = value});
}

void SheetCells::finish() {
  const auto before = [](const Entry& a, const Entry& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; };
  if (!std::is_sorted(entries_.begin(), entries_.end(), before)) {
    std::stable_sort(entries_.begin(), entries_.end(), before);
  }
  std::uint64_t rows = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i == 0 || entries_[i].row != entries_[i - 1].row) ++rows;
  }
  if (!entries_.empty()) check_cell_count(rows, std::uint64_t{last_column_} - first_column_ + 1, kMaxSheetCells);
  row_count_ = static_cast<std::size_t>(rows);
  next_entry_ = 0;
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

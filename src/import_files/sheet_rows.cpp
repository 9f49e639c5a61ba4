#include "import_files/sheet_rows.hpp"

#include <algorithm>

namespace quorvel::import_files {

void SheetScan::take_row(std::span<const SheetCell> cells) {
  if (!header_seen_) {
    header_seen_ = true;
    for (const SheetCell& cell : cells) header_cells_.emplace_back(cell.column, std::string(cell.value));
    return;
  }
  ++rows_after_header_;
  for (const SheetCell& cell : cells) evidence_of(cell.column).add(cell.value);
  if (!holding_) return;
  if (cells.size() > held_cells_limit_ - held_cells_.size()) {
    // Too long to keep: it is read again when it is loaded.
    holding_ = false;
    held_cells_ = {};
    held_row_ends_ = {};
    text_.clear();
    return;
  }
  for (const SheetCell& cell : cells) {
    held_cells_.push_back(SheetCell{.column = cell.column, .value = text_.copy(cell.value)});
  }
  held_row_ends_.push_back(held_cells_.size());
}

void SheetScan::fill_rows(SourceTable& table, std::uint32_t first_column, std::size_t width) const {
  table.cells.reserve(held_row_ends_.size() * width);
  table.row_ends.reserve(held_row_ends_.size());
  std::size_t begin = 0;
  for (const std::size_t end : held_row_ends_) {
    const std::size_t row_begin = table.cells.size();
    table.cells.resize(row_begin + width, CellValue{});
    for (std::size_t i = begin; i < end; ++i) {
      table.cells[row_begin + held_cells_[i].column - first_column] = held_cells_[i].value;
    }
    table.end_row();
    begin = end;
  }
}

ColumnEvidence& SheetScan::evidence_of(std::uint32_t column) {
  if (evidence_.empty()) evidence_base_ = column;
  if (column < evidence_base_) {
    // Grown leftwards at least by what is held, so columns that each come
    // further left cost no more in all than growing rightwards.
    const std::uint32_t grow = std::max<std::uint32_t>(
        evidence_base_ - column, static_cast<std::uint32_t>(std::min<std::size_t>(evidence_.size(), evidence_base_)));
    evidence_.insert(evidence_.begin(), grow, ColumnEvidence{});
    evidence_base_ -= grow;
  }
  const std::size_t at = column - evidence_base_;
  // The header and this row, wider than this, would pass the cell cap.
  if (at >= kMaxSheetCells) SheetCells::refuse_size();
  if (at >= evidence_.size()) evidence_.resize(at + 1);
  return evidence_[at];
}

std::vector<std::string> SheetScan::header(std::uint32_t first_column, std::size_t width) const {
  std::vector<std::string> texts(width);
  for (const auto& [column, text] : header_cells_) texts[column - first_column] = text;
  return texts;
}

std::vector<ColumnKind> SheetScan::kinds(std::uint32_t first_column, std::size_t width) const {
  std::vector<ColumnKind> kinds(width, ColumnKind::kText);
  for (std::size_t i = 0; i < evidence_.size(); ++i) {
    const std::size_t column = evidence_base_ + i;
    if (column >= first_column && column - first_column < width) kinds[column - first_column] = evidence_[i].kind();
  }
  return kinds;
}

void SheetRowWriter::take_row(std::span<const SheetCell> cells) {
  if (!header_passed_) {
    header_passed_ = true;
    return;
  }
  row_.assign(width_, CellValue{});
  for (const SheetCell& cell : cells) {
    if (cell.column < first_column_ || cell.column - first_column_ >= width_) {
      throw WorkbookError("the sheet changed while it was read");
    }
    row_[cell.column - first_column_] = cell.value;
  }
  visit_(row_);
}

}  // namespace quorvel::import_files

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

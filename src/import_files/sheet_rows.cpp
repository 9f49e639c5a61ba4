#include "import_files/sheet_rows.hpp"

#include <algorithm>
#include <string>

namespace quorvel::import_files {

namespace {

// Rows are kept in blocks of this size, or one row's size when larger.
constexpr std::size_t kHeldBlockBytes = 1024 * 1024;

void append_number(std::string& bytes, std::uint64_t number) {
  while (number >= 0x80) {
    bytes += static_cast<char>((number & 0x7F) | 0x80);
    number >>= 7;
  }
  bytes += static_cast<char>(number);
}

std::uint64_t read_number(const char*& at) {
  std::uint64_t number = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    number |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return number;
  }
}

}  // namespace

bool HeldRows::add(std::span<const SheetCell> cells, std::size_t limit) {
  row_.clear();
  append_number(row_, cells.size());
  for (const SheetCell& cell : cells) {
    append_number(row_, cell.column);
    append_number(row_, cell.value.size());
    row_.append(cell.value);
  }
  if (row_.size() > limit - bytes_) return false;
  // A block is filled no further than it was reserved, so the texts already
  // in it never move.
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < row_.size()) {
    blocks_.emplace_back().reserve(std::max(kHeldBlockBytes, row_.size()));
  }
  blocks_.back().append(row_);
  bytes_ += row_.size();
  return true;
}

void HeldRows::each(const std::function<void(std::span<const SheetCell>)>& take) const {
  std::vector<SheetCell> cells;
  for (const std::string& block : blocks_) {
    const char* at = block.data();
    while (at < block.data() + block.size()) {
      cells.resize(read_number(at));
      for (SheetCell& cell : cells) {
        cell.column = static_cast<std::uint32_t>(read_number(at));
        const std::size_t size = read_number(at);
        cell.value = CellValue(at, size);
        at += size;
      }
      take(cells);
    }
  }
}

void SheetScan::take_row(std::span<const SheetCell> cells) {
  if (!header_seen_) {
    header_seen_ = true;
    for (const SheetCell& cell : cells) header_cells_.emplace_back(cell.column, std::string(cell.value));
    return;
  }
  ++rows_after_header_;
  for (const SheetCell& cell : cells) evidence_of(cell.column).add(cell.value);
  if (holding_ && !held_.add(cells, held_limit_)) {
    // Too long to keep: it is read again when it is loaded.
    holding_ = false;
    held_ = HeldRows{};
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

#include "import_files/workbook_source.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "core/app_error.hpp"
#include "import_files/sheet_rows.hpp"
#include "import_files/workbook_reader.hpp"

namespace quorvel::import_files {
namespace {

std::optional<WorkbookFormat> format_named_by(std::string_view extension) {
  if (extension == "xls") return WorkbookFormat::kXls;
  if (extension == "xlsx" || extension == "xlsm") return WorkbookFormat::kXlsx;
  if (extension == "xlsb") return WorkbookFormat::kXlsb;
  if (extension == "ods") return WorkbookFormat::kOds;
  return std::nullopt;
}

std::unique_ptr<WorkbookReader> open_any_workbook(const std::filesystem::path& path, TextStore& text) {
  for (const WorkbookFormat format :
       {WorkbookFormat::kXls, WorkbookFormat::kXlsx, WorkbookFormat::kXlsb, WorkbookFormat::kOds}) {
    try {
      return open_workbook(format, path, text);
    } catch (const WorkbookError&) {
      // Not this format; the next one may read it.
    }
  }
  throw WorkbookError("Cannot detect file format");
}

// A sheet held whole, its non-empty rows as a source table without its
// names; false when it has none.
bool fill_sheet_table(SheetCells& cells, SourceTable& table) {
  cells.finish();
  std::vector<CellValue> row;
  if (!cells.next_non_empty_row(row)) return false;
  for (const CellValue value : row) table.header.emplace_back(is_null(value) ? std::string_view{} : value);
  table.cells.reserve((cells.row_count() - 1) * cells.width());
  table.row_ends.reserve(cells.row_count() - 1);
  while (cells.next_non_empty_row(row)) {
    table.cells.insert(table.cells.end(), row.begin(), row.end());
    table.end_row();
  }
  return true;
}

class WorkbookSource : public SourceFile {
 public:
  WorkbookSource(const std::filesystem::path& path, std::string_view extension, std::size_t held_bytes)
      : display_name_(source_display_name(path)), base_name_(source_base_name(path)), held_bytes_(held_bytes) {
    try {
      const std::optional<WorkbookFormat> format = format_named_by(extension);
      workbook_ = format ? open_workbook(*format, path, *shared_text_) : open_any_workbook(path, *shared_text_);
    } catch (const std::exception& error) {
      throw core::AppError::store(
          fmt::format("{}: could not open the workbook ({})", display_name_, error.what()));
    }
    sheet_names_ = workbook_->sheet_names();
  }

  void each_table(std::vector<std::string>& warnings, const std::function<void(SourceTable&)>& take) override {
    const bool single_sheet = sheet_names_.size() <= 1;
    for (std::size_t i = 0; i < sheet_names_.size(); ++i) {
      const std::string& sheet_name = sheet_names_[i];
      SourceTable table{.shared_text = shared_text_};
      try {
        if (!scan_sheet(i, table)) {
          warnings.push_back(fmt::format("{} › {} is empty and was skipped.", display_name_, sheet_name));
          continue;
        }
        table.name = single_sheet ? base_name_ : fmt::format("{}_{}", base_name_, sheet_name);
        table.source = single_sheet ? display_name_ : fmt::format("{} › {}", display_name_, sheet_name);
        // The sheet is read again while it is loaded, which rolls the
        // table back when that fails.
        take(table);
      } catch (const WorkbookError& error) {
        warnings.push_back(fmt::format("{} › {} could not be read ({}).", display_name_, sheet_name, error.what()));
      } catch (const std::bad_alloc&) {
        warnings.push_back(fmt::format("{} › {} could not be read ({}).", display_name_, sheet_name, "out of memory"));
      }
    }
  }

 private:
  // Reads sheet `index` once for its header, row count and column kinds,
  // and sets `table` to hand its rows on when it is loaded: those that
  // read kept, or, past `held_bytes_`, from a second read. A sheet whose
  // rows are not in order is held whole in `table` instead. False when the
  // sheet has no value.
  bool scan_sheet(std::size_t index, SourceTable& table) {
    SheetScan scan(held_bytes_);
    SheetCells cells(scan);
    workbook_->read_sheet(index, cells);
    cells.finish();
    if (!cells.rows_in_order()) {
      SheetCells held(*table.text);
      workbook_->read_sheet(index, held);
      return fill_sheet_table(held, table);
    }
    if (cells.row_count() == 0) return false;
    const std::uint32_t first_column = cells.first_column();
    const std::size_t width = cells.width();
    table.header = scan.header(first_column, width);
    table.read_kinds = scan.kinds(first_column, width);
    table.read_row_count = scan.rows_after_header();
    if (scan.holds_every_row()) {
      auto rows = std::make_shared<const HeldRows>(scan.take_held_rows());
      table.read_rows = [rows, first_column, width](const RowVisitor& visit) {
        SheetRowWriter writer(first_column, width, visit, false);
        rows->each([&](std::span<const SheetCell> cells) { writer.take_row(cells); });
      };
      return true;
    }
    table.read_rows = [this, index, first_column, width](const RowVisitor& visit) {
      SheetRowWriter writer(first_column, width, visit, true);
      SheetCells again(writer);
      workbook_->read_sheet(index, again);
      again.finish();
    };
    return true;
  }

  std::string display_name_;
  std::string base_name_;
  std::size_t held_bytes_;
  // Texts every sheet may point into (an xlsx string table).
  std::shared_ptr<TextStore> shared_text_ = std::make_shared<TextStore>();
  std::unique_ptr<WorkbookReader> workbook_;
  std::vector<std::string> sheet_names_;
};

}  // namespace

std::unique_ptr<WorkbookReader> open_workbook(WorkbookFormat format, const std::filesystem::path& path,
                                              TextStore& text) {
  switch (format) {
    case WorkbookFormat::kXls: return open_xls_workbook(path, text);
    case WorkbookFormat::kXlsx: return open_xlsx_workbook(path, text);
    case WorkbookFormat::kXlsb: return open_xlsb_workbook(path, text);
    case WorkbookFormat::kOds: return open_ods_workbook(path, text);
  }
  throw WorkbookError("Cannot detect file format");
}

std::unique_ptr<SourceFile> open_workbook_source(const std::filesystem::path& path, std::string_view extension,
                                                 std::size_t held_bytes) {
  return std::make_unique<WorkbookSource>(path, extension, held_bytes);
}

}  // namespace quorvel::import_files

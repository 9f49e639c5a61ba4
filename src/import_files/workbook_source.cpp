#include "import_files/workbook_source.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "core/app_error.hpp"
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

// The sheet's non-empty rows as a source table without its names; false
// when it has none.
bool fill_sheet_table(SheetCells& cells, SourceTable& table) {
  cells.finish();
  std::vector<CellValue> row;
  if (!cells.next_non_empty_row(row)) return false;
  for (const CellValue value : row) table.header.emplace_back(is_null(value) ? std::string_view{} : value);
  while (cells.next_non_empty_row(row)) {
    table.cells.insert(table.cells.end(), row.begin(), row.end());
    table.end_row();
  }
  return true;
}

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

std::vector<SourceTable> read_workbook_source(const std::filesystem::path& path, std::string_view extension,
                                              std::vector<std::string>& warnings) {
  const std::string display_name = source_display_name(path);
  const std::string base_name = source_base_name(path);
  // Every sheet's cells point into texts this store owns, the workbook's
  // shared strings among them, so the sheets' tables share it.
  const auto text = std::make_shared<TextStore>();
  std::unique_ptr<WorkbookReader> workbook;
  try {
    const std::optional<WorkbookFormat> format = format_named_by(extension);
    workbook = format ? open_workbook(*format, path, *text) : open_any_workbook(path, *text);
  } catch (const std::exception& error) {
    throw core::AppError::store(fmt::format("{}: could not open the workbook ({})", display_name, error.what()));
  }

  const std::vector<std::string> sheet_names = workbook->sheet_names();
  const bool single_sheet = sheet_names.size() <= 1;
  std::vector<SourceTable> tables;
  for (std::size_t i = 0; i < sheet_names.size(); ++i) {
    const std::string& sheet_name = sheet_names[i];
    SourceTable table{.text = text};
    try {
      SheetCells cells(*text);
      workbook->read_sheet(i, cells);
      if (!fill_sheet_table(cells, table)) {
        warnings.push_back(fmt::format("{} › {} is empty and was skipped.", display_name, sheet_name));
        continue;
      }
    } catch (const WorkbookError& error) {
      warnings.push_back(fmt::format("{} › {} could not be read ({}).", display_name, sheet_name, error.what()));
      continue;
    } catch (const std::bad_alloc&) {
      warnings.push_back(fmt::format("{} › {} could not be read ({}).", display_name, sheet_name, "out of memory"));
      continue;
    }
    table.name = single_sheet ? base_name : fmt::format("{}_{}", base_name, sheet_name);
    table.source = single_sheet ? display_name : fmt::format("{} › {}", display_name, sheet_name);
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace quorvel::import_files

#pragma once
// The spreadsheet readers behind one small interface: list the sheets, walk
// one sheet's cells. xls through libfreexl; xlsx, xlsm, xlsb and ods over
// libzip (and pugixml for the XML formats). Choosing a reader by extension
// is workbook_source's business.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "import_files/sheet_cells.hpp"

namespace quorvel::import_files {

enum class WorkbookFormat { kXls, kXlsx, kXlsb, kOds };

class WorkbookReader {
 public:
  virtual ~WorkbookReader() = default;
  // Sheet names in workbook order.
  virtual std::vector<std::string> sheet_names() const = 0;
  // Hands every cell of sheet `index` to `cells`. Throws WorkbookError with
  // the reason when the sheet cannot be read.
  virtual void read_sheet(std::size_t index, SheetCells& cells) = 0;
};

// Opens `path` as a workbook of `format`. Texts shared by the sheets (an
// xlsx string table) are kept in `text`, which must outlive the sheets'
// cells. Throws WorkbookError with the reason when it is not one.
std::unique_ptr<WorkbookReader> open_workbook(WorkbookFormat format, const std::filesystem::path& path,
                                              TextStore& text);

std::unique_ptr<WorkbookReader> open_xls_workbook(const std::filesystem::path& path, TextStore& text);
std::unique_ptr<WorkbookReader> open_xlsx_workbook(const std::filesystem::path& path, TextStore& text);
std::unique_ptr<WorkbookReader> open_xlsb_workbook(const std::filesystem::path& path, TextStore& text);
std::unique_ptr<WorkbookReader> open_ods_workbook(const std::filesystem::path& path, TextStore& text);

}  // namespace quorvel::import_files

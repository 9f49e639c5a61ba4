#pragma once
// Reading a workbook (xls, xlsx, xlsm, xlsb, ods) into one source table per
// non-empty sheet, a sheet at a time, with a warning for each sheet that is
// empty or cannot be read.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "import_files/source_table.hpp"

namespace quorvel::import_files {

// Opens the workbook with the reader its extension names, written exactly
// ("xls", "xlsx", "xlsm", "xlsb", "ods"); any other spelling tries the xls,
// xlsx, xlsb and ods readers in turn. The first non-empty row of a sheet is
// its header (NULL cells as empty texts); empty rows are left out. Throws
// core::AppError (Store) "{file}: could not open the workbook ({reason})".
// Each sheet is read when its turn comes, and released after it was taken.
std::unique_ptr<SourceFile> open_workbook_source(const std::filesystem::path& path, std::string_view extension);

}  // namespace quorvel::import_files

#pragma once
// Reading a workbook (xls, xlsx, xlsm, xlsb, ods) into one source table per
// non-empty sheet, a sheet at a time, with a warning for each sheet that is
// empty or cannot be read.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "import_files/source_table.hpp"

namespace quorvel::import_files {

// How many values of a sheet its first read keeps, so that a sheet of up
// to this many is loaded from them and not read again: about 40 bytes a
// value at most while it is loaded (kept, then laid out as a table), plus
// their texts.
inline constexpr std::size_t kHeldSheetCells = 1'000'000;

// Opens the workbook with the reader its extension names, written exactly
// ("xls", "xlsx", "xlsm", "xlsb", "ods"); any other spelling tries the xls,
// xlsx, xlsb and ods readers in turn. The first non-empty row of a sheet is
// its header (NULL cells as empty texts); empty rows are left out. Throws
// core::AppError (Store) "{file}: could not open the workbook ({reason})".
// Each sheet is read when its turn comes, and released after it was taken.
// A sheet of at most `held_cells` values after its header is loaded from
// its one read; a longer one is read a second time as it is loaded.
std::unique_ptr<SourceFile> open_workbook_source(const std::filesystem::path& path, std::string_view extension,
                                                 std::size_t held_cells = kHeldSheetCells);

}  // namespace quorvel::import_files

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

// How many bytes of a sheet's rows its first read keeps (their texts and a
// few bytes a cell), so that a sheet of up to this much is loaded from them
// and its XML not parsed again: about a million rows of six short values.
inline constexpr std::size_t kHeldSheetBytes = std::size_t{64} * 1024 * 1024;

// Opens the workbook with the reader its extension names, written exactly
// ("xls", "xlsx", "xlsm", "xlsb", "ods"); any other spelling tries the xls,
// xlsx, xlsb and ods readers in turn. The first non-empty row of a sheet is
// its header (NULL cells as empty texts); empty rows are left out. Throws
// core::AppError (Store) "{file}: could not open the workbook ({reason})".
// Each sheet is read when its turn comes, and released after it was taken.
// A sheet whose rows after the header take at most `held_bytes` kept is
// loaded from its one read; a longer one is read a second time as it is
// loaded.
std::unique_ptr<SourceFile> open_workbook_source(const std::filesystem::path& path, std::string_view extension,
                                                 std::size_t held_bytes = kHeldSheetBytes);

}  // namespace quorvel::import_files

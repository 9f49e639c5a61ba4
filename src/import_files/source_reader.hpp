#pragma once
// Choosing how to read a source file from its extension: csv and txt as
// delimited text with a sniffed delimiter, tsv with tabs, xls, xlsx, xlsm,
// xlsb and ods as workbooks; anything else is refused.

#include <filesystem>
#include <string>
#include <vector>

#include "import_files/source_table.hpp"

namespace quorvel::import_files {

// The source tables of one file, in order, warnings appended to `warnings`.
// Throws core::AppError (Store) "{file}: .{ext} files are not supported. Use
// CSV, TSV, XLSX, XLS or ODS." for an extension not listed (ASCII case
// ignored), or the reader's failure.
std::vector<SourceTable> read_source(const std::filesystem::path& path, std::vector<std::string>& warnings);

}  // namespace quorvel::import_files

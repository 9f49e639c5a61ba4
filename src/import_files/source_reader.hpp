#pragma once
// Choosing how to read a source file from its extension: csv and txt as
// delimited text with a sniffed delimiter, tsv with tabs, xls, xlsx, xlsm,
// xlsb and ods as workbooks; anything else is refused.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "import_files/source_table.hpp"

namespace quorvel::import_files {

// Opens one source file: a text file is read at once, a workbook opened
// with its sheet list (its sheets are read as `each_table` reaches them),
// warnings appended to `warnings`. Throws core::AppError (Store) "{file}:
// .{ext} files are not supported. Use CSV, TSV, XLSX, XLS or ODS." for an
// extension not listed (ASCII case ignored), the refusal of a path that is
// not a regular file, or the reader's failure.
std::unique_ptr<SourceFile> open_source(const std::filesystem::path& path, std::vector<std::string>& warnings);

}  // namespace quorvel::import_files

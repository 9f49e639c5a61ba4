#pragma once
// Reading a delimited text file (.csv, .txt, .tsv) into one source table:
// byte-order mark, UTF-8 or Windows-1252, the delimiter, the header and the
// trimmed cells. Workbooks are in workbook_source.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import_files/source_table.hpp"

namespace quorvel::import_files {

// Reads the whole file. `tab_delimited` fixes the delimiter to a tab;
// otherwise `sniff_delimiter` chooses it. The first record is the header,
// untrimmed; later records are rows of `csv_field_value`, all-NULL rows left
// out. Appends the Windows-1252 warning when the file is not UTF-8. Throws
// core::AppError (Store) "{file}: {reason}" when the file cannot be read or
// parsed.
SourceTable read_text_source(const std::filesystem::path& path, bool tab_delimited,
                             std::vector<std::string>& warnings);

// Comma, semicolon, tab or vertical bar, judged on the first 8 non-blank
// lines: the delimiter found the same number of times on every line (most
// such wins), else the one found most often; the comma when none occurs.
char sniff_delimiter(std::string_view text);

// The field trimmed of Unicode blanks; NULL when nothing is left.
std::optional<std::string_view> csv_field_value(std::string_view field);

}  // namespace quorvel::import_files

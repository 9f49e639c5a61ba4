#pragma once
// Building one new SQLite file from the files a user picked: every source
// opened first (a text file read into memory), then one typed table per
// source table, a workbook's sheets read one at a time. The
// command around it (output folder, file name, blocking pool) is in
// src/commands/file_database_commands.cpp.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "import_files/table_loader.hpp"

namespace quorvel::import_files {

struct FileDatabaseResult {
  std::string path{};
  std::vector<FileDatabaseTable> tables{};
  std::vector<std::string> warnings{};
  bool operator==(const FileDatabaseResult&) const = default;
};

constexpr auto record_description(const FileDatabaseResult*) {
  using R = FileDatabaseResult;
  return core::describe_record<R>("FileDatabaseResult", core::field("path", &R::path),
                                  core::field("tables", &R::tables), core::field("warnings", &R::warnings));
}

// The file-name part made from the user's name for the database: trimmed,
// ASCII letters lower-cased, digits kept, every other character "-" (runs
// not merged), "-" trimmed; "files" when nothing is left.
std::string file_database_slug(std::string_view name);

// "{slug}-{8 random lower-case hex digits}.sqlite".
std::string file_database_file_name(std::string_view name);

// Opens every path in order, then creates `output` (its folders first, an
// old file there deleted), with the journal and synchronous writes off, and
// loads the tables in order, each workbook sheet read just before its table
// is loaded and released after it. Throws core::AppError (Store): "Choose at least
// one CSV or Excel file" for no paths, a reader's message (nothing written),
// the system's or SQLite's text, a table's "{source}: {message}" (tables
// before it stay), "None of the files had any data". Blocking.
FileDatabaseResult build_file_database(const std::vector<std::string>& paths, const std::filesystem::path& output);

}  // namespace quorvel::import_files

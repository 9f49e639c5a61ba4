#include "import_files/file_database.hpp"

#include <cctype>
#include <set>
#include <system_error>

#include "core/app_error.hpp"
#include "core/ids.hpp"
#include "core/unicode_text.hpp"
#include "import_files/source_reader.hpp"
#include "store/sqlite.hpp"

namespace quorvel::import_files {

std::string file_database_slug(std::string_view name) {
  const std::string_view trimmed = core::trim_unicode_white_space(name);
  std::string slug;
  for (std::size_t at = 0; at < trimmed.size(); ++at) {
    const auto byte = static_cast<unsigned char>(trimmed[at]);
    if (byte >= 0x80) {
      // One "-" per character, however many bytes it takes.
      if (core::is_utf8_continuation(trimmed[at])) continue;
      slug += '-';
    } else if (std::isalpha(byte)) {
      slug += static_cast<char>(std::tolower(byte));
    } else if (std::isdigit(byte)) {
      slug += static_cast<char>(byte);
    } else {
      slug += '-';
    }
  }
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "files";
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

std::string file_database_file_name(std::string_view name) {
  return file_database_slug(name) + "-" + core::new_uuid_v4().substr(0, 8) + ".sqlite";
}

FileDatabaseResult build_file_database(const std::vector<std::string>& paths, const std::filesystem::path& output) {
  if (paths.empty()) throw core::AppError::store("Choose at least one CSV or Excel file");
  FileDatabaseResult result{.path = text_with_replacements(output.native())};
  // Every file is opened (a text file read) before the output exists, so a
  // file that cannot be opened leaves nothing behind; a workbook's sheets
  // are read one at a time below, each released once its table is loaded.
  std::vector<std::unique_ptr<SourceFile>> sources;
  for (const std::string& path : paths) sources.push_back(open_source(path, result.warnings));

  std::error_code error;
  if (!output.parent_path().empty()) std::filesystem::create_directories(output.parent_path(), error);
  if (error) throw core::AppError::store(error.message());
  std::filesystem::remove(output, error);  // a failure shows when the file is opened

  store::Database db = store::Database::open(output);
  db.execute_batch("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
  std::set<std::string> used_names;
  for (std::unique_ptr<SourceFile>& source : sources) {
    source->each_table(result.warnings, [&](SourceTable& table) {
      if (std::optional<FileDatabaseTable> loaded = load_source_table(db, table, used_names, result.warnings)) {
        result.tables.push_back(std::move(*loaded));
      }
    });
    source.reset();
  }
  if (result.tables.empty()) throw core::AppError::store("None of the files had any data");
  return result;
}

}  // namespace quorvel::import_files

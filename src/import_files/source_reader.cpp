/*
 * Picks the reader for a source file by its extension alone, without looking at the content. Text
 * files are read here in full and wrapped as a source with one table, while workbooks go to
 * open_workbook_source. Both come back as a SourceFile, so the caller walks their tables alike.
 */
#include "import_files/source_reader.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/regular_file.hpp"
#include "core/utf8_check.hpp"
#include "import_files/text_source.hpp"
#include "import_files/workbook_source.hpp"

namespace quorvel::import_files {
namespace {

// The text after the last dot of the file name, as written; empty when there
// is none or it is not UTF-8.
std::string extension_as_written(const std::filesystem::path& path) {
  const std::string extension = path.extension().native();
  // "data.CSV" gives "CSV", while a file named just ".csv" has no extension by the rules of
  // std::filesystem and ends up refused.
  if (extension.empty() || !core::is_valid_utf8(extension)) return {};
  return extension.substr(1);
}

// A text file's one table, read when the file was opened.
class TextSourceFile : public SourceFile {
 public:
  explicit TextSourceFile(SourceTable table) : table_(std::move(table)) {}
  void each_table(std::vector<std::string>&, const std::function<void(SourceTable&)>& take) override {
    take(table_);
    // The table is dropped once taken, which frees its memory; a second call would hand over an
    // empty one.
    table_ = SourceTable{};
  }

 private:
  SourceTable table_;
};

}  // namespace

std::unique_ptr<SourceFile> open_source(const std::filesystem::path& path, std::vector<std::string>& warnings) {
  const std::string written = extension_as_written(path);
  const std::string extension = core::ascii_lower(written);
  const bool accepted = extension == "csv" || extension == "txt" || extension == "tsv" || extension == "xls" ||
                        extension == "ods" || extension == "xlsx" || extension == "xlsm" || extension == "xlsb";
  if (accepted) {
    // This check comes before either reader is given the path.
    if (std::optional<std::string> refusal = core::not_regular_file_refusal(path)) {
      throw core::AppError::store(std::move(*refusal));
    }
  }
  if (extension == "csv" || extension == "txt" || extension == "tsv") {
    return std::make_unique<TextSourceFile>(read_text_source(path, extension == "tsv", warnings));
  }
  if (accepted) return open_workbook_source(path, written);
  throw core::AppError::store(fmt::format("{}: .{} files are not supported. Use CSV, TSV, XLSX, XLS or ODS.",
                                          source_display_name(path), extension));
}

}  // namespace quorvel::import_files

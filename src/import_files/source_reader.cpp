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
  if (extension.empty() || !core::is_valid_utf8(extension)) return {};
  return extension.substr(1);
}

}  // namespace

std::vector<SourceTable> read_source(const std::filesystem::path& path, std::vector<std::string>& warnings) {
  const std::string written = extension_as_written(path);
  const std::string extension = core::ascii_lower(written);
  const bool accepted = extension == "csv" || extension == "txt" || extension == "tsv" || extension == "xls" ||
                        extension == "ods" || extension == "xlsx" || extension == "xlsm" || extension == "xlsb";
  if (accepted) {
    if (std::optional<std::string> refusal = core::not_regular_file_refusal(path)) {
      throw core::AppError::store(std::move(*refusal));
    }
  }
  if (extension == "csv" || extension == "txt" || extension == "tsv") {
    std::vector<SourceTable> tables;
    tables.push_back(read_text_source(path, extension == "tsv", warnings));
    return tables;
  }
  if (extension == "xls" || extension == "ods" || extension == "xlsx" || extension == "xlsm" || extension == "xlsb") {
    return read_workbook_source(path, written, warnings);
  }
  throw core::AppError::store(fmt::format("{}: .{} files are not supported. Use CSV, TSV, XLSX, XLS or ODS.",
                                          source_display_name(path), extension));
}

}  // namespace quorvel::import_files

#pragma once
// Reading named entries of a zip file (xlsx, xlsb and ods workbooks) with a
// cap on each entry's uncompressed size, checked before anything is read, so
// a small file cannot claim gigabytes of memory.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct zip zip_t;

namespace quorvel::import_files {

// The largest entry read into memory. A sheet of a million rows of a few
// columns is about a tenth of this.
inline constexpr std::size_t kMaxZipEntryBytes = 256 * 1024 * 1024;

class ZipArchive {
 public:
  // Throws WorkbookError with libzip's reason when `path` is not a zip file.
  explicit ZipArchive(const std::filesystem::path& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool has_entry(std::string_view name) const;
  // The entry's bytes, or none when there is no such entry. Throws
  // WorkbookError when it is larger than kMaxZipEntryBytes or cannot be read.
  std::optional<std::string> read_entry(std::string_view name) const;

 private:
  zip_t* zip_ = nullptr;
};

// The path of a relationship target: `target` relative to the folder of
// `source_part` ("xl/workbook.xml"), or from the root when it starts with
// "/"; "." and ".." resolved.
std::string resolve_part_path(std::string_view source_part, std::string_view target);

}  // namespace quorvel::import_files

#pragma once
// Reading named entries of a zip file (xlsx, xlsb and ods workbooks) with a
// cap on each entry's uncompressed size, checked before anything is read, so
// a small file cannot claim gigabytes of memory, and a cap on all that one
// workbook inflates, so that parts named again and again cannot take hours.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct zip zip_t;
typedef struct zip_file zip_file_t;

namespace quorvel::import_files {

// The largest entry read into memory. A sheet of a million rows of a few
// columns is about a tenth of this.
inline constexpr std::size_t kMaxZipEntryBytes = 256 * 1024 * 1024;
// The most one workbook may inflate in all, its parts read again included.
inline constexpr std::uint64_t kMaxWorkbookInflatedBytes = std::uint64_t{1024} * 1024 * 1024;

// One entry being inflated, a piece at a time. Moves, never copies.
class ZipEntryStream {
 public:
  ZipEntryStream(zip_file_t* file, std::string name, std::uint64_t declared_size, std::uint64_t& inflated);
  ~ZipEntryStream();
  ZipEntryStream(ZipEntryStream&& other) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) = delete;
  ZipEntryStream(const ZipEntryStream&) = delete;

  // Up to `size` more bytes into `into`; 0 at the end. On failure -1, with
  // the reason in `error` (it never throws: libxml2 calls it).
  std::ptrdiff_t read(char* into, std::size_t size, std::string& error) noexcept;
  const std::string& name() const { return name_; }
  // The uncompressed size the zip file claims, at most kMaxZipEntryBytes.
  std::uint64_t declared_size() const { return declared_size_; }

 private:
  zip_file_t* file_ = nullptr;
  std::string name_;
  std::uint64_t declared_size_ = 0;
  std::uint64_t* inflated_ = nullptr;
};

class ZipArchive {
 public:
  // Throws WorkbookError with libzip's reason when `path` is not a zip file.
  explicit ZipArchive(const std::filesystem::path& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool has_entry(std::string_view name) const;
  // The entry's bytes, or none when there is no such entry. Throws
  // WorkbookError when it is larger than kMaxZipEntryBytes, would pass
  // kMaxWorkbookInflatedBytes, or cannot be read.
  std::optional<std::string> read_entry(std::string_view name) const;
  // The entry to read a piece at a time, or none when there is no such
  // entry. Throws WorkbookError as read_entry does.
  std::optional<ZipEntryStream> open_entry(std::string_view name) const;

 private:
  zip_t* zip_ = nullptr;
  mutable std::uint64_t inflated_ = 0;  // by every read, counted against the cap
};

// The path of a relationship target: `target` relative to the folder of
// `source_part` ("xl/workbook.xml"), or from the root when it starts with
// "/"; "." and ".." resolved.
std::string resolve_part_path(std::string_view source_part, std::string_view target);

}  // namespace quorvel::import_files

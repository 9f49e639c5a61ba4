/*
 * Inflates zip entries by name through libzip and turns relationship targets into entry names.
 * read_entry drains a stream from open_entry into one string, while XmlStream pulls such a stream
 * piece by piece. A stream adds what it inflates to its archive's counter through a pointer, so
 * the archive must outlive its streams. Failures leave as WorkbookError, except in a stream's
 * read, which returns -1 and a message.
 */
#include "import_files/zip_archive.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <utility>
#include <vector>

#include "import_files/sheet_cells.hpp"

namespace quorvel::import_files {

ZipArchive::ZipArchive(const std::filesystem::path& path) {
  int error_code = 0;
  zip_ = zip_open(path.c_str(), ZIP_RDONLY, &error_code);
  if (zip_ == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw WorkbookError(reason);
  }
}

ZipArchive::~ZipArchive() {
  // zip_discard closes the archive without writing anything back.
  if (zip_) zip_discard(zip_);
}

bool ZipArchive::has_entry(std::string_view name) const {
  return zip_name_locate(zip_, std::string(name).c_str(), 0) >= 0;
}

namespace {

[[noreturn]] void refuse_inflated() {
  throw WorkbookError(fmt::format("the workbook inflates to more than {} bytes", kMaxWorkbookInflatedBytes));
}

}  // namespace

ZipEntryStream::ZipEntryStream(zip_file_t* file, std::string name, std::uint64_t declared_size,
                               std::uint64_t& inflated)
    : file_(file), name_(std::move(name)), declared_size_(declared_size), inflated_(&inflated) {}

ZipEntryStream::~ZipEntryStream() {
  if (file_) zip_fclose(file_);
}

// Taking the handle and leaving null keeps the source's destructor from closing the file that this
// stream now owns.
ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      name_(std::move(other.name_)),
      declared_size_(other.declared_size_),
      inflated_(other.inflated_) {}

std::ptrdiff_t ZipEntryStream::read(char* into, std::size_t size, std::string& error) noexcept {
  const zip_int64_t got = zip_fread(file_, into, size);
  if (got < 0) {
    const char* reason = zip_file_strerror(file_);
    error = fmt::format("{}: {}", name_, reason ? reason : "truncated entry");
    return -1;
  }
  *inflated_ += static_cast<std::uint64_t>(got);
  // The counter never goes down, so once it is past the cap, later reads from any entry of this
  // archive fail too.
  if (*inflated_ > kMaxWorkbookInflatedBytes) {
    error = fmt::format("the workbook inflates to more than {} bytes", kMaxWorkbookInflatedBytes);
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::optional<ZipEntryStream> ZipArchive::open_entry(std::string_view name) const {
  const std::string entry_name(name);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(zip_, entry_name.c_str(), 0, &stat) != 0) return std::nullopt;
  // An entry whose size libzip cannot tell is refused with the same message, since the cap could
  // not be checked up front.
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > kMaxZipEntryBytes) {
    throw WorkbookError(fmt::format("{} is larger than {} bytes", entry_name, kMaxZipEntryBytes));
  }
  // Refuses early on the declared size but adds nothing, as read counts the real bytes. With 900
  // MiB already inflated, an entry declaring 200 MiB is refused, because 1100 passes 1024.
  if (inflated_ + stat.size > kMaxWorkbookInflatedBytes) refuse_inflated();
  zip_file_t* file = zip_fopen(zip_, entry_name.c_str(), 0);
  if (file == nullptr) throw WorkbookError(fmt::format("{}: {}", entry_name, zip_strerror(zip_)));
  return ZipEntryStream(file, entry_name, stat.size, inflated_);
}

std::optional<std::string> ZipArchive::read_entry(std::string_view name) const {
  std::optional<ZipEntryStream> entry = open_entry(name);
  if (!entry) return std::nullopt;
  std::string bytes;
  bytes.reserve(entry->declared_size());
  std::string error;
  char chunk[64 * 1024];
  for (;;) {
    const std::ptrdiff_t got = entry->read(chunk, sizeof chunk, error);
    if (got < 0) throw WorkbookError(error);
    if (got == 0) break;
    // The cap is checked again on real bytes, as the declared size is only the zip file's claim.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxZipEntryBytes) {
      throw WorkbookError(fmt::format("{} is larger than {} bytes", entry->name(), kMaxZipEntryBytes));
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

// From "xl/worksheets/sheet1.xml", the target "../media/a.png" starts with the folders xl and
// worksheets; ".." drops worksheets, which gives "xl/media/a.png".
std::string resolve_part_path(std::string_view source_part, std::string_view target) {
  std::vector<std::string> parts;
  std::string_view rest = target;
  if (!target.empty() && target.front() == '/') {
    rest.remove_prefix(1);
  } else {
    // A source without a slash lies at the root and gives an empty folder.
    std::string_view folder = source_part.substr(0, source_part.rfind('/') == std::string_view::npos
                                                        ? 0
                                                        : source_part.rfind('/'));
    while (!folder.empty()) {
      const std::size_t slash = folder.find('/');
      parts.emplace_back(folder.substr(0, slash));
      if (slash == std::string_view::npos) break;
      folder.remove_prefix(slash + 1);
    }
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      // A ".." above the root is ignored, so "../../a" from "xl/b.xml" gives "a".
      if (!parts.empty()) parts.pop_back();
    } else if (part != "." && !part.empty()) {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

}  // namespace quorvel::import_files

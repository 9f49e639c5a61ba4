#include "import_files/zip_archive.hpp"

#include <fmt/format.h>
#include <zip.h>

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
  if (zip_) zip_discard(zip_);
}

bool ZipArchive::has_entry(std::string_view name) const {
  return zip_name_locate(zip_, std::string(name).c_str(), 0) >= 0;
}

std::optional<std::string> ZipArchive::read_entry(std::string_view name) const {
  const std::string entry_name(name);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(zip_, entry_name.c_str(), 0, &stat) != 0) return std::nullopt;
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > kMaxZipEntryBytes) {
    throw WorkbookError(fmt::format("{} is larger than {} bytes", entry_name, kMaxZipEntryBytes));
  }
  zip_file_t* file = zip_fopen(zip_, entry_name.c_str(), 0);
  if (file == nullptr) throw WorkbookError(fmt::format("{}: {}", entry_name, zip_strerror(zip_)));
  std::string bytes(stat.size, '\0');
  zip_uint64_t done = 0;
  while (done < stat.size) {
    const zip_int64_t got = zip_fread(file, bytes.data() + done, stat.size - done);
    if (got <= 0) break;
    done += static_cast<zip_uint64_t>(got);
  }
  const bool failed = done != stat.size;
  const std::string reason = failed ? zip_file_strerror(file) : "";
  zip_fclose(file);
  if (failed) throw WorkbookError(fmt::format("{}: {}", entry_name, reason.empty() ? "truncated entry" : reason));
  return bytes;
}

std::string resolve_part_path(std::string_view source_part, std::string_view target) {
  std::vector<std::string> parts;
  std::string_view rest = target;
  if (!target.empty() && target.front() == '/') {
    rest.remove_prefix(1);
  } else {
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

/*
 * Replaces files whole by writing a uniquely named temporary beside the target and renaming it
 * over, and reads, sweeps and sets aside such files. The temporary sits in the target's own folder
 * because a rename cannot cross file systems. The order is write, fsync the data, rename, then
 * fsync the folder. Writing and moving report failures through errno and an exception, while the
 * cleanup functions swallow theirs in an error_code.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/ids.hpp"

namespace quorvel::core {
namespace {

// Reads errno, so call it straight after the failing system call; cleanup in between must save and
// restore errno first.
[[noreturn]] void fail(const std::string& step, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), step + " " + path.string());
}

// A single write may take only part of the content, so this loops from the first unwritten byte
// and retries when a signal interrupts it.
void write_all(int fd, std::string_view content, const std::filesystem::path& path) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path);
    }
    written += static_cast<std::size_t>(n);
  }
}

// Makes a rename inside `folder` itself durable.
void sync_folder(const std::filesystem::path& folder) {
  // Best effort: a folder that cannot be opened or flushed is not reported, since the rename has
  // already happened by then.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

// A bare file name has an empty parent path, which could not be opened as a folder, so "." stands
// in.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : ".";
}

constexpr std::string_view kTemporarySuffix = ".tmp";

// What the temporary files of `path` start with; a UUID and the suffix end them.
std::string temporary_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + "."; }

// Stricter than is_temporary_file_name: the prefix must carry this very file's name, so
// temporaries of its neighbours do not match.
bool is_temporary_of(const std::filesystem::path& path, std::string_view name) {
  const std::string prefix = temporary_prefix(path);
  if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) return false;
  return is_uuid_text(name.substr(prefix.size(), name.size() - prefix.size() - kTemporarySuffix.size()));
}

}  // namespace

std::filesystem::path new_temporary_path(const std::filesystem::path& path) {
  return folder_of(path) / (temporary_prefix(path) + new_uuid_v4() + std::string(kTemporarySuffix));
}

bool is_temporary_file_name(std::string_view name) {
  constexpr std::size_t kUuidLength = 36;
  if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) return false;
  // Works back from the suffix because the original name may itself contain dots. For
  // ".a.<uuid>.tmp" the name has 43 characters, so uuid_end is 39, the smallest length accepted;
  // the dot before the UUID is at index 2 and the UUID starts at 3.
  const std::size_t uuid_end = name.size() - kTemporarySuffix.size();
  // "." + at least one character of the name + "." + the UUID
  if (uuid_end < kUuidLength + 3 || name[uuid_end - kUuidLength - 1] != '.') return false;
  return is_uuid_text(name.substr(uuid_end - kUuidLength, kUuidLength));
}

std::size_t remove_temporaries_below(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view)>& is_temporary,
                                     std::filesystem::file_time_type written_before) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  std::error_code error;
  fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error);
  // A failed increment sets error and ends the walk; the files removed so far still count.
  for (const fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link to a regular file is not taken for one.
    if (entry->symlink_status(ignored).type() != fs::file_type::regular ||
        !is_temporary(entry->path().filename().string())) {
      continue;
    }
    const fs::file_time_type written = entry->last_write_time(ignored);
    // If the time could not be read, the file is left alone rather than judged by a meaningless
    // value.
    if (!ignored && written < written_before && fs::remove(entry->path(), ignored)) ++removed;
  }
  return removed;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view content, FileAccess access) {
  const std::filesystem::path temporary = new_temporary_path(path);
  const mode_t mode = access == FileAccess::kPrivate ? 0600 : 0644;
  // O_EXCL refuses a name that already exists, so this never writes into another writer's
  // temporary or through a link.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail("create", temporary);
  try {
    // The umask may have narrowed a shared file; a private one stays 0600.
    if (::fchmod(fd, mode) != 0) fail("chmod", temporary);
    write_all(fd, content, temporary);
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd) != 0) fail("flush", temporary);
    if (::close(fd) != 0) {
      ::unlink(temporary.c_str());
      fail("close", temporary);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // unlink may overwrite errno, and the error should tell why the rename failed.
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    fail("rename", path);
  }
  sync_folder(folder_of(path));
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder_of(path), error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (entry->symlink_status(ignored).type() == std::filesystem::file_type::regular &&
        is_temporary_of(path, entry->path().filename().string())) {
      std::filesystem::remove(entry->path(), ignored);
    }
  }
}

void move_into_place_durably(const std::filesystem::path& written, const std::filesystem::path& target) {
  // Read-only access is enough here, because fsync flushes the file's data whichever descriptor
  // wrote it.
  const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", written);
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fail("flush", written);
  }
  ::close(fd);
  if (::rename(written.c_str(), target.c_str()) != 0) fail("rename", target);
  sync_folder(folder_of(target));
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as absent; a permission error, for example, still throws.
    if (errno == ENOENT) return std::nullopt;
    fail("open", path);
  }
  // Read straight into one buffer sized from the file: growing a string
  // chunk by chunk copies and faults in every page several times over,
  // which for a script file of megabytes costs more than splitting it.
  struct stat info {};
  const std::size_t expected = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  // The spare byte leaves room for the final read that returns 0. A 10-byte file gets an 11-byte
  // buffer: one read fills 10, the next finds the end without growing it.
  std::string content(expected + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    // Reached when the file grew or its size was reported as 0; the added 65536 takes a 1-byte
    // buffer to 65538 at once.
    if (filled == content.size()) content.resize(content.size() * 2 + 65536);
    const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fail("read", path);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  ::close(fd);
  return content;
}

void set_aside_corrupt(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::rename(path, path.string() + ".corrupt", ignored);
}

}  // namespace quorvel::core

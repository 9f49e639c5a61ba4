/*
 * Takes the recursive mutex first and the file lock second, and gives them back in reverse, so
 * `depth` and `lock_file` change only under the mutex. Nested holds just count.
 */
#include "core/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvel::core {

namespace {

[[noreturn]] void fail(const char* step, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(step, path, std::error_code(error, std::generic_category()));
}

}  // namespace

FolderLockHold::FolderLockHold(FolderLock& lock, const std::filesystem::path& lock_file_path) : lock_(lock) {
  std::unique_lock held(lock_.mutex);
  if (lock_.depth == 0) {
    const int fd = ::open(lock_file_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail("open lock file", lock_file_path, errno);
    int locked;
    // A signal can interrupt the wait for the lock, which is then simply taken up again.
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      // Saved first, because `close` may overwrite errno.
      const int error = errno;
      ::close(fd);
      fail("lock", lock_file_path, error);
    }
    lock_.lock_file = fd;
  }
  ++lock_.depth;
  // Leaves the mutex locked for the destructor; a throw before this line unlocks it.
  held.release();
}

FolderLockHold::~FolderLockHold() {
  if (--lock_.depth == 0) {
    // Closing the only descriptor of the file releases its advisory lock.
    ::close(lock_.lock_file);
    lock_.lock_file = -1;
  }
  lock_.mutex.unlock();
}

}  // namespace quorvel::core

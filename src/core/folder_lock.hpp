#pragma once
// A lock on a folder's read-modify-write steps that reaches as far as the
// folder does: reentrant among the threads of one run, and, while its
// outermost holder holds it, an advisory lock (flock) on a file in the
// folder, which other processes that write there (a second instance,
// another user of a shared folder) take too.

#include <cstddef>
#include <filesystem>
#include <mutex>

namespace quorvel::core {

struct FolderLock {
  std::recursive_mutex mutex;
  // Both guarded by `mutex`: how many holds its holder has nested, and the
  // lock file, open and locked while that is above zero.
  std::size_t depth = 0;
  int lock_file = -1;
};

// One hold of a FolderLock, released when it goes. Neither copied nor moved:
// the hold belongs to the thread that took it.
class FolderLockHold {
 public:
  // Takes `lock`; the outermost hold also creates `lock_file_path` where
  // missing (its folder must exist) and waits for the file's advisory lock.
  // Throws std::system_error naming the step when the file cannot be opened
  // or locked, holding nothing then.
  FolderLockHold(FolderLock& lock, const std::filesystem::path& lock_file_path);
  ~FolderLockHold();
  FolderLockHold(const FolderLockHold&) = delete;
  FolderLockHold& operator=(const FolderLockHold&) = delete;

 private:
  FolderLock& lock_;
};

}  // namespace quorvel::core

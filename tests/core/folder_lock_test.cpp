#include "core/folder_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "support/temp_dir.hpp"

namespace quorvel::core {
namespace {

// Whether another process could take the lock file now: a descriptor of its
// own is what another process would have.
bool another_process_could_lock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;  // no file yet: nothing holds it
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const bool would_block = !locked && errno == EWOULDBLOCK;
  ::close(fd);
  EXPECT_TRUE(locked || would_block) << "flock failed otherwise";
  return locked;
}

TEST(FolderLock, TheOutermostHoldKeepsTheFileLockedForOtherProcesses) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / ".lock";
  FolderLock lock;
  {
    FolderLockHold outer(lock, file);
    EXPECT_FALSE(another_process_could_lock(file));
    {
      FolderLockHold inner(lock, file);
      EXPECT_FALSE(another_process_could_lock(file));
    }
    EXPECT_FALSE(another_process_could_lock(file));
  }
  EXPECT_TRUE(another_process_could_lock(file));
  EXPECT_EQ(lock.lock_file, -1);
}

// Two locks on one file, as two processes have: their holders never
// interleave a read and a write of the same count.
TEST(FolderLock, LocksOfTwoProcessesOnOneFileExcludeEachOther) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / ".lock";
  FolderLock first;
  FolderLock second;
  std::atomic<int> count{0};
  constexpr int kRounds = 2000;
  const auto add = [&](FolderLock& lock) {
    for (int i = 0; i < kRounds; ++i) {
      FolderLockHold hold(lock, file);
      const int seen = count.load(std::memory_order_relaxed);
      std::this_thread::yield();
      count.store(seen + 1, std::memory_order_relaxed);
    }
  };
  std::thread other([&] { add(second); });
  add(first);
  other.join();
  EXPECT_EQ(count.load(), 2 * kRounds);
}

TEST(FolderLock, AFileThatCannotBeOpenedIsNamedAndNothingIsHeld) {
  testing::TempDir dir;
  FolderLock lock;
  try {
    FolderLockHold hold(lock, dir.path() / "missing-folder" / ".lock");
    ADD_FAILURE() << "a lock file in a missing folder was opened";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("open lock file"), std::string::npos) << error.what();
  }
  EXPECT_EQ(lock.depth, 0U);
  EXPECT_TRUE(lock.mutex.try_lock());
  lock.mutex.unlock();
}

}  // namespace
}  // namespace quorvel::core

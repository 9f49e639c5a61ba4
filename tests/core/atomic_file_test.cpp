#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "support/temp_dir.hpp"

namespace quorvel::core {
namespace {

TEST(AtomicFile, ReplacesWholeAndKeepsPrivateMode) {
  testing::TempDir dir;
  const auto path = dir.path() / "secret.json";
  write_file_atomically(path, "one", FileAccess::kPrivate);
  write_file_atomically(path, "two", FileAccess::kPrivate);
  EXPECT_EQ(read_file_if_exists(path), "two");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_FALSE(read_file_if_exists(dir.path() / "absent").has_value());
}

TEST(AtomicFile, FailedRenameLeavesTargetAndNoTemporaryFile) {
  testing::TempDir dir;
  // A folder in the way makes the final rename fail after the data was written.
  const auto path = dir.path() / "busy";
  std::filesystem::create_directories(path / "inside");
  EXPECT_THROW(write_file_atomically(path, "new"), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, SetsAsideCorruptFiles) {
  testing::TempDir dir;
  const auto path = dir.path() / "catalog.json";
  write_file_atomically(path, "{broken");
  set_aside_corrupt(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_file_if_exists(dir.path() / "catalog.json.corrupt"), "{broken");
}

}  // namespace
}  // namespace quorvel::core

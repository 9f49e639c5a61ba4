#include "import_files/large_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace quorvel::import_files {
namespace {

TEST(LargeAllocator, HoldsSmallAndHugeArraysAlike) {
  // 3 MB stays on the heap; growing past 8 MB moves to huge-page memory.
  std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> values(3 * 1024 * 1024 / 8);
  std::iota(values.begin(), values.end(), 0);
  values.resize(20 * 1024 * 1024 / 8, 7);
  EXPECT_EQ(values[12345], 12345u);
  EXPECT_EQ(values[3 * 1024 * 1024 / 8 - 1], 3 * 1024 * 1024 / 8 - 1);
  EXPECT_EQ(values.back(), 7u);
  values.shrink_to_fit();
  values.resize(10);
  values.shrink_to_fit();
  EXPECT_EQ(values[9], 9u);
}

}  // namespace
}  // namespace quorvel::import_files

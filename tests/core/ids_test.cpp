/*
 * Draws a hundred ids and checks their form, including the version digit at index 14 and the
 * variant digit at index 19, then that no two are equal.
 */
#include "core/ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvel::core {
namespace {

TEST(Ids, UuidsAreVersion4LowerCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = new_uuid_v4();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quorvel::core

#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel::core {
namespace {

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x10"}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), std::string(bytes));
  }
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  for (std::string_view bad : {"Zm9", "Zm9v!", "Zg=a", "Zh==", "Zm 9v", "=Zm9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad).has_value());
  }
}

}  // namespace
}  // namespace quorvel::core

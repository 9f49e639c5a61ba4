#include "core/base64_checked.hpp"

#include <gtest/gtest.h>

namespace quorvel::core {
namespace {

TEST(Base64DecodeChecked, DecodesCanonicalTextAndNamesWhatIsWrongOtherwise) {
  struct Case {
    std::string_view text;
    std::string_view decoded_or_message;
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "", true},
           {"aGk=", "hi", true},
           {"aGV5", "hey", true},
           {"aA==", "h", true},
           {"A", "Invalid input length: 1", false},
           {"AA", "Invalid padding", false},
           {"AAA==", "Invalid padding", false},
           {"AB==", "Invalid last symbol 66, offset 1.", false},
           {"aGl=", "Invalid last symbol 108, offset 2.", false},
           {"A*AA", "Invalid symbol 42, offset 1.", false},
           {"AA=A", "Invalid symbol 61, offset 2.", false},
           {"aGV5 ", "Invalid symbol 32, offset 4.", false},
           {"aGV5\n", "Invalid symbol 10, offset 4.", false},
       }) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(base64_decode_checked(c.text), c.decoded_or_message);
    } else {
      try {
        base64_decode_checked(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const Base64Error& error) {
        EXPECT_EQ(std::string_view(error.what()), c.decoded_or_message);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::core

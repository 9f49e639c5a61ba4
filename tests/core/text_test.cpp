#include <gtest/gtest.h>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::core {
namespace {

TEST(AsciiText, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_upper("select ñ_1 from t"), "SELECT ñ_1 FROM T");
  EXPECT_EQ(ascii_lower("MariaDB-ÄÖ"), "mariadb-ÄÖ");
  EXPECT_TRUE(equals_ignoring_ascii_case("Production", "PRODUCTION"));
  EXPECT_FALSE(equals_ignoring_ascii_case("ä", "Ä"));
  EXPECT_FALSE(equals_ignoring_ascii_case("mariadb", "mariadb "));
}

TEST(UnicodeText, WhiteSpaceLengthAtAgreesWithTrimming) {
  struct Case {
    std::string_view text;
    std::size_t pos;
    std::size_t length;
  };
  for (const Case& c : std::initializer_list<Case>{{"a b", 1, 1},
                                                   {"a\tb", 1, 1},
                                                   {"ab", 1, 0},
                                                   {"a\u00A0b", 1, 2},
                                                   {"a\u3000b", 1, 3},
                                                   {"a\u00E9b", 1, 0},
                                                   {"a\x85", 1, 0},
                                                   {"a", 1, 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(white_space_length_at(c.text, c.pos), c.length);
    if (c.length > 0) {
      EXPECT_TRUE(trim_unicode_white_space(c.text.substr(c.pos, c.length)).empty());
    }
  }
}

}  // namespace
}  // namespace quorvel::core

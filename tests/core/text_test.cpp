/*
 * Checks text helpers at two levels: ASCII ones that change only the letters A to Z and leave
 * other bytes alone, and Unicode ones that work on UTF-8. Positions and lengths of white space are
 * in bytes, while the counts for first and last characters are in characters. Several rows hold
 * malformed bytes, which must pass through without being cut off or altered.
 */
#include <gtest/gtest.h>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::core {
namespace {

TEST(AsciiText, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_upper("select ñ_1 from t"), "SELECT ñ_1 FROM T");
  EXPECT_EQ(ascii_lower("MariaDB-ÄÖ"), "mariadb-ÄÖ");
  EXPECT_TRUE(equals_ignoring_ascii_case("Production", "PRODUCTION"));
  // The two letters differ only in case, but outside ASCII, so they count as different.
  EXPECT_FALSE(equals_ignoring_ascii_case("ä", "Ä"));
  EXPECT_FALSE(equals_ignoring_ascii_case("mariadb", "mariadb "));
}

TEST(UnicodeText, WhiteSpaceLengthAtAgreesWithTrimming) {
  struct Case {
    std::string_view text;
    std::size_t pos;
    std::size_t length;
  };
  // The length is that of the white space character's encoding, 2 bytes for U+00A0 and 3 for
  // U+3000, and 0 means none. A lone byte 85 is not the encoding of U+0085, so it gives 0.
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
    // An empty piece would trim to empty whatever the helper does, so rows of length 0 are left
    // out of this check.
    if (c.length > 0) {
      EXPECT_TRUE(trim_unicode_white_space(c.text.substr(c.pos, c.length)).empty());
    }
  }
}

// U+00E9 takes 2 bytes, U+20AC 3, U+1F600 4; a stray continuation byte
// counts with the character before it.
TEST(UnicodeText, FirstAndLastCharactersNeverCutACharacter) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view first;
    std::string_view last;
  };
  // A count beyond the text gives the whole text, and a count of 0 gives nothing.
  for (const Case& c : std::initializer_list<Case>{
           {"abc", 2, "ab", "bc"},
           {"\u00E9t\u00E9", 1, "\u00E9", "\u00E9"},
           {"\u20AC\U0001F600x", 2, "\u20AC\U0001F600", "\U0001F600x"},
           {"a\x80\x80" "z", 1, "a\x80\x80", "z"},
           {"\u00E9", 5, "\u00E9", "\u00E9"},
           {"abc", 0, "", ""},
           {"", 3, "", ""}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(first_characters(c.text, c.count), c.first);
    EXPECT_EQ(last_characters(c.text, c.count), c.last);
  }
  EXPECT_TRUE(is_utf8_continuation('\x80'));
  EXPECT_TRUE(is_utf8_continuation('\xBF'));
  EXPECT_FALSE(is_utf8_continuation('\xC3'));
  EXPECT_FALSE(is_utf8_continuation('a'));
}

// Only the dotted capital I and a word-final capital sigma differ from the
// one-to-one mapping.
TEST(UnicodeText, FullLowerCaseMapsDottedIAndFinalSigma) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  // A sigma is final when a letter comes before it and none follows. Alone it has no letter before
  // it, and the apostrophe is passed over to find the letter behind it. In the last row the stray
  // byte stays as it was.
  for (const Case& c : std::initializer_list<Case>{
           {"ODOS", "odos"},
           {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},        // word-final
           {"\u039F\u03A3\u039F", "\u03BF\u03C3\u03BF"},                      // inside a word
           {"\u03A3", "\u03C3"},                                                 // alone
           {"\u039F\u03A3 \u039F", "\u03BF\u03C2 \u03BF"},                   // before a blank
           {"\u039F\u03A3'\u039F", "\u03BF\u03C3'\u03BF"},                   // apostrophe is ignorable
           {"\u0130stanbul", "i\u0307stanbul"},
           {"\u00C9T\u00C9\x80", "\u00E9t\u00E9\x80"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode_lower_full(c.text), c.lower);
  }
  // The one-to-one mapping ignores position, so the same word-final sigma becomes U+03C3 here, not
  // U+03C2.
  EXPECT_EQ(unicode_lower("\u039F\u03A3"), "\u03BF\u03C3");
}

}  // namespace
}  // namespace quorvel::core

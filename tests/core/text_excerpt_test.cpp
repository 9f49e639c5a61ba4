#include "core/text_excerpt.hpp"

#include <gtest/gtest.h>

namespace quorvel::core {
namespace {

TEST(TextExcerpt, ShortTextsStayWholeLongOnesAreCutOnACharacterAndSayHowLong) {
  EXPECT_EQ(text_excerpt(""), "");
  const std::string fits(kExcerptBytes, 'a');
  EXPECT_EQ(text_excerpt(fits), fits);
  EXPECT_EQ(text_excerpt(fits + "b"), fits + "\u2026 (301 bytes)");
  // "é" is two bytes; the one that would straddle the limit is left out whole.
  const std::string accents = std::string(kExcerptBytes - 1, 'a') + "\u00e9\u00e9";
  EXPECT_EQ(text_excerpt(accents), std::string(kExcerptBytes - 1, 'a') + "\u2026 (303 bytes)");
  EXPECT_LT(text_excerpt(std::string(100'000'000, 'x')).size(), kExcerptBytes + 32);
}

}  // namespace
}  // namespace quorvel::core

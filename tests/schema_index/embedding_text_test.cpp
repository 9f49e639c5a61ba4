#include "schema_index/embedding_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace quorvel::schema_index {
namespace {

TEST(HalfPrecision, RoundsAndSaturatesByTheBitRules) {
  struct Case {
    float input;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {1.00048828125f, 0x3C01},          // halfway: ties away from zero
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},
      {65520.0f, 0x7C00},                // rounds up into infinity
      {1e10f, 0x7C00},
      {-1e10f, 0xFC00},
      {std::ldexp(1.0f, -24), 0x0001},   // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0001},   // rounds up to it
      {std::ldexp(1.0f, -26), 0x0000},
      {-0.0f, 0x8000},
      {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
      {-std::numeric_limits<float>::quiet_NaN(), 0xFE00},
      {std::bit_cast<float>(0x7F800001u), 0x7E00},  // signalling payload dropped
  };
  for (const Case& c : cases) EXPECT_EQ(f32_to_f16_bits(c.input), c.bits) << c.input;
}

TEST(HalfPrecision, WidensEveryPatternExactly) {
  EXPECT_EQ(f16_bits_to_f32(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(f16_bits_to_f32(0x7BFF), 65504.0f);
  EXPECT_EQ(f16_bits_to_f32(0xFC00), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f16_bits_to_f32(0x7C01)), 0x7FC00000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f16_bits_to_f32(0x7E00)), 0x7FC00000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f16_bits_to_f32(0x8000)), 0x80000000u);
  for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
    const float wide = f16_bits_to_f32(static_cast<std::uint16_t>(bits));
    if (std::isnan(wide)) continue;
    ASSERT_EQ(f32_to_f16_bits(wide), bits) << bits;  // every finite half round-trips
  }
}

TEST(EmbeddingText, EncodesToTheStoredForm) {
  EXPECT_EQ(encode_embedding_f16({1.0f}), "f16:ADw=");
  EXPECT_EQ(encode_embedding_f16({1.0f, -2.0f}), "f16:ADwAwA==");
  EXPECT_EQ(encode_embedding_f16({0.5f, 0.25f, -0.125f}), "f16:ADgANACw");
  EXPECT_EQ(encode_embedding_f16({}), "f16:");
  EXPECT_EQ(decode_embedding_text("f16:ADgANACw"), (std::vector<float>{0.5f, 0.25f, -0.125f}));
  EXPECT_EQ(decode_embedding_text("f16:"), std::vector<float>{});
}

TEST(EmbeddingText, RefusesWhatTheEncoderNeverWrites) {
  struct Case {
    const char* text;
    const char* error;  // empty: any base64 message
  };
  const Case cases[] = {{"f16:AA==", "odd embedding byte length"},
                        {"F16:ADw=", "unknown embedding encoding"},
                        {"", "unknown embedding encoding"},
                        {"f16", "unknown embedding encoding"},
                        {"f16:ADw", ""},
                        {"f16:AD w=", ""}};
  for (const Case& c : cases) {
    try {
      decode_embedding_text(c.text);
      ADD_FAILURE() << c.text;
    } catch (const EmbeddingDecodeError& error) {
      if (*c.error != '\0') {
        EXPECT_STREQ(error.what(), c.error) << c.text;
      } else {
        EXPECT_NE(std::string(error.what()).find("Invalid"), std::string::npos) << c.text;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::schema_index

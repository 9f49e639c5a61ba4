/*
 * Converts embedding vectors to and from their stored text, halving each 32-bit float to 16 bits
 * on the way in. Encoding narrows each value, splits it into two bytes and appends the base64 of
 * all of them to the prefix; decoding checks the prefix, then undoes these steps in reverse.
 * Narrowing loses precision, widening does not, so only the first encoding of a vector changes its
 * values.
 */
#include "schema_index/embedding_text.hpp"

#include <bit>
#include <cmath>

#include "core/base64.hpp"
#include "core/base64_checked.hpp"

namespace quorvel::schema_index {
namespace {

constexpr std::string_view kPrefix = "f16:";

}  // namespace

std::uint16_t f32_to_f16_bits(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  // Infinity keeps a zero fraction; a NaN gets its top fraction bit set, since a zero fraction
  // would turn it into infinity.
  if (exponent == 255) return static_cast<std::uint16_t>(sign | 0x7C00u | (fraction != 0 ? 0x0200u : 0u));
  if (exponent >= 143) return static_cast<std::uint16_t>(sign | 0x7C00u);
  if (exponent >= 113) {
    // A carry out of the fraction raises the exponent, up to infinity.
    std::uint32_t half = ((exponent - 112) << 10) | (fraction >> 13);
    half += (fraction >> 12) & 1u;
    return static_cast<std::uint16_t>(sign | half);
  }
  if (exponent >= 102) {
    // Subnormal halves have no implicit leading one, so it is made explicit before shifting. For
    // 2^-25 (exponent 102) the shift by 24 leaves 0 and the rounding bit adds 1, giving the
    // smallest half, 2^-24.
    const std::uint32_t mantissa = fraction | 0x800000u;
    const std::uint32_t half = (mantissa >> (126 - exponent)) + ((mantissa >> (125 - exponent)) & 1u);
    return static_cast<std::uint16_t>(sign | half);
  }
  // Magnitudes below 2^-25 become a zero that keeps its sign.
  return sign;
}

float f16_bits_to_f32(std::uint16_t bits) {
  const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
  const std::uint32_t fraction = bits & 0x3FFu;
  float magnitude = 0;
  if (exponent == 0) {
    magnitude = std::ldexp(static_cast<float>(fraction), -24);
  } else if (exponent == 31) {
    magnitude = fraction == 0 ? INFINITY : std::bit_cast<float>(0x7FC00000u);
  } else {
    // Adding 0x38000000 adds 112 to the exponent field: 0x3C00 has exponent 15, which becomes 127,
    // so the result is 1.0f.
    magnitude = std::bit_cast<float>(((exponent << 23) | (fraction << 13)) + 0x38000000u);
  }
  if ((bits & 0x8000u) == 0) return magnitude;
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) ^ 0x80000000u);
}

std::string encode_embedding_f16(const std::vector<float>& values) {
  std::string bytes;
  bytes.reserve(values.size() * 2);
  for (const float value : values) {
    const std::uint16_t half = f32_to_f16_bits(value);
    bytes.push_back(static_cast<char>(half & 0xFFu));
    bytes.push_back(static_cast<char>(half >> 8));
  }
  std::string text(kPrefix);
  text += core::base64_encode(std::string_view(bytes));
  return text;
}

std::vector<float> decode_embedding_text(std::string_view text) {
  if (text.size() < kPrefix.size() || text.substr(0, kPrefix.size()) != kPrefix) {
    throw EmbeddingDecodeError("unknown embedding encoding");
  }
  std::string bytes;
  try {
    bytes = core::base64_decode_checked(text.substr(kPrefix.size()));
  } catch (const core::Base64Error& error) {
    throw EmbeddingDecodeError(error.what());
  }
  if (bytes.size() % 2 != 0) throw EmbeddingDecodeError("odd embedding byte length");
  std::vector<float> values;
  values.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const auto low = static_cast<unsigned char>(bytes[i]);
    const auto high = static_cast<unsigned char>(bytes[i + 1]);
    values.push_back(f16_bits_to_f32(static_cast<std::uint16_t>(low | (high << 8))));
  }
  return values;
}

}  // namespace quorvel::schema_index

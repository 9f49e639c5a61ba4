#pragma once
// The stored text of an embedding vector: "f16:" and the standard base64 of
// its values as little-endian half-precision numbers. Pure conversions, no
// state; the JSON side (a vector also reads from an array of numbers) is in
// index_json.hpp.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::schema_index {

// A stored vector that cannot be decoded; `what()` is the reason
// ("unknown embedding encoding", "odd embedding byte length" or the base64
// decoder's message).
class EmbeddingDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Half precision rounded to nearest with ties away from zero (only the
// highest dropped bit is looked at); every NaN becomes the quiet NaN with the
// input's sign, magnitudes from 65520 up become infinity.
std::uint16_t f32_to_f16_bits(float value);

// Exact for every pattern; NaN payloads become the quiet NaN.
float f16_bits_to_f32(std::uint16_t bits);

// "f16:" + base64 of the half-precision values, low byte first.
std::string encode_embedding_f16(const std::vector<float>& values);

// The values of a vector text. Throws EmbeddingDecodeError.
std::vector<float> decode_embedding_text(std::string_view text);

}  // namespace quorvel::schema_index

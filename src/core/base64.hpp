#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::core {

std::string base64_encode(std::string_view bytes);
std::string base64_encode(const std::vector<unsigned char>& bytes);

// Decodes padded standard base64. Returns none for any character outside the
// alphabet, white space, a wrong length or wrong padding.
std::optional<std::string> base64_decode(std::string_view text);

// Decodes padded standard base64 as `base64_decode` does; on failure the
// text says why: "Invalid symbol {byte}, offset {n}.", "Invalid input length:
// {symbols}", "Invalid last symbol {byte}, offset {n}." or "Invalid padding".
struct Base64Decoding {
  std::optional<std::string> bytes{};
  std::string error{};
};
Base64Decoding base64_decode_explained(std::string_view text);

}  // namespace quorvel::core

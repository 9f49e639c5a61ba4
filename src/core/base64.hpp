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

}  // namespace quorvel::core

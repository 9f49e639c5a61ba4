#include "service_oauth/pkce.hpp"

#include <openssl/sha.h>

#include <vector>

#include "core/base64.hpp"
#include "core/ids.hpp"

namespace quorvel::service_oauth {

std::string base64url_unpadded(std::string_view bytes) {
  std::string text = core::base64_encode(bytes);
  while (text.ends_with('=')) text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::string random_base64_token(std::size_t byte_count) {
  const std::vector<unsigned char> bytes = core::random_bytes(byte_count);
  return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string code_challenge_s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace quorvel::service_oauth

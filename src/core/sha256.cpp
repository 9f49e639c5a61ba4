/*
 * Hashes a text through OpenSSL's one-call digest and spells the bytes out as hexadecimal.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include "core/app_error.hpp"

namespace quorvel::core {

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw AppError::store("SHA-256 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first keeps leading zeros: byte 0x0A gives "0" then "a", two digits for every
    // byte.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace quorvel::core

#include "db/ssh_tunnel/fingerprint.hpp"

#include <openssl/sha.h>

#include "core/base64.hpp"

namespace quorvel::db {

std::string sha256_fingerprint(std::string_view key_blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key_blob.data()), key_blob.size(), digest);
  std::string text = core::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

}  // namespace quorvel::db

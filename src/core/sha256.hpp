#pragma once
// The SHA-256 digest of a text as lower-case hexadecimal, for content
// hashes and for keys that must change with a secret without holding it.

#include <string>
#include <string_view>

namespace quorvel::core {

// 64 lower-case hexadecimal digits. Throws AppError (Store) only when
// OpenSSL cannot make the digest (out of memory).
std::string sha256_hex(std::string_view text);

}  // namespace quorvel::core

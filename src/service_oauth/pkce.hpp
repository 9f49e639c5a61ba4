#pragma once
// The random texts and the code challenge of an OAuth sign-in with PKCE
// (RFC 7636, method S256), in URL-safe base64 without padding.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::service_oauth {

// `byte_count` bytes from the system's secure generator in URL-safe base64
// without padding: 48 bytes give a verifier of 64 characters, 24 a state of
// 32. Throws when the generator fails.
std::string random_base64_token(std::size_t byte_count);

// The SHA-256 digest of the verifier's characters in URL-safe base64 without
// padding (43 characters).
std::string code_challenge_s256(std::string_view verifier);

// `bytes` in URL-safe base64 ("-" and "_") without "=" padding.
std::string base64url_unpadded(std::string_view bytes);

}  // namespace quorvel::service_oauth

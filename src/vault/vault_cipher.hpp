#pragma once
// AES-256-GCM sealing of the vault's plaintext: 96-bit nonce, 128-bit tag
// appended to the ciphertext, empty associated data.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::vault {

inline constexpr std::size_t kMasterKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using MasterKey = std::array<unsigned char, kMasterKeySize>;

// `plaintext` encrypted under `key` and `nonce` (kNonceSize bytes), followed
// by the tag. Throws core::AppError Security "encrypt vault: {}" when the
// cipher refuses (a plaintext above 2^36 bytes, a library failure).
std::string seal_vault_plaintext(const MasterKey& key, std::string_view nonce, std::string_view plaintext);

// The plaintext of `sealed` (ciphertext then tag), or none when it is shorter
// than the tag or the tag does not verify. The tag is checked before any
// plaintext is returned.
std::optional<std::string> open_vault_ciphertext(const MasterKey& key, std::string_view nonce, std::string_view sealed);

}  // namespace quorvel::vault

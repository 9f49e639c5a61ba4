#pragma once
// PuTTY private key files (PPK versions 2 and 3), which the SSH library does
// not read: decrypted, checked against their MAC and re-encoded as an
// unencrypted OpenSSH private key that the library decodes.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::db {

// True when `text` starts like a PuTTY key file.
bool is_putty_key(std::string_view text);

// The OpenSSH private-key text ("-----BEGIN OPENSSH PRIVATE KEY-----") of a
// PuTTY key file. Supports ssh-ed25519, ssh-rsa and ecdsa-sha2-nistp* keys,
// unencrypted or aes256-cbc (v2: SHA-1 key derivation, HMAC-SHA-1; v3:
// Argon2, HMAC-SHA-256). Throws std::runtime_error with the reason (missing
// passphrase, wrong passphrase, damaged file, unsupported version or type).
std::string putty_key_to_openssh(std::string_view text, const std::optional<std::string>& passphrase);

}  // namespace quorvel::db

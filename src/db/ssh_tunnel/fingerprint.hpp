#pragma once
// The text form under which SSH host keys are shown and pinned.

#include <string>
#include <string_view>

namespace quorvel::db {

// "SHA256:" and the SHA-256 digest of a public key in its SSH wire encoding
// (the key blob), in standard base64 without padding: 50 characters, the
// same text `ssh-keygen -lf` prints. Fingerprints compare byte for byte.
std::string sha256_fingerprint(std::string_view key_blob);

}  // namespace quorvel::db

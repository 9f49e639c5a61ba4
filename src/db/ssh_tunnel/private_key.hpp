#pragma once
// Private keys for SSH key authentication: where the file is and how it is
// decoded (OpenSSH, PKCS#8, PKCS#1, SEC1, legacy PEM, PuTTY v2 and v3).
// Never prompts: an encrypted key without a passphrase is an error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct ssh_key_struct;

namespace quorvel::db {

// A decoded private key as the SSH library holds it. Move-only.
class PrivateKey {
 public:
  explicit PrivateKey(ssh_key_struct* key) : key_(key) {}
  PrivateKey(PrivateKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();

  ssh_key_struct* get() const { return key_; }
  // The key's SSH type name, e.g. "ssh-ed25519", "ssh-rsa".
  std::string type_name() const;
  // The public half in its SSH wire encoding.
  std::string public_key_blob() const;

 private:
  ssh_key_struct* key_ = nullptr;
};

// The public half of a key (private or public) in its SSH wire encoding;
// empty when the library cannot export it.
std::string public_key_blob_of(ssh_key_struct* key);

// A path beginning with "~/" or "~\" lies below the user's home folder; any
// other text (a lone "~", "~user/...") is used as written, as is every path
// when the home folder is unknown.
std::filesystem::path expand_key_path(std::string_view path);

// Reads and decodes a private key file with the passphrase (none when none is
// stored). Throws AppError (Ssh) "Could not read the private key (wrong
// passphrase or unsupported format): {}" with the reason.
PrivateKey read_private_key(const std::filesystem::path& path, const std::optional<std::string>& passphrase);

}  // namespace quorvel::db

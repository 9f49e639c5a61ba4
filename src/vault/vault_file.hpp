#pragma once
// The vault file "secrets.vault": its JSON shape, reading it, and replacing
// it on disk. Knows nothing of keys or of the vault that holds the secrets.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace quorvel::vault {

struct VaultFile {
  std::uint32_t v = 1;                    // format version; read and ignored
  std::vector<std::string> accounts{};    // entry names, byte order
  std::string nonce{};                    // base64 of 12 bytes
  std::string ciphertext{};               // base64 of ciphertext then tag
  bool operator==(const VaultFile&) const = default;
};

constexpr auto record_description(const VaultFile*) {
  return core::describe_record<VaultFile>(
      "VaultFile", core::required("v", &VaultFile::v), core::required("accounts", &VaultFile::accounts),
      core::required("nonce", &VaultFile::nonce), core::required("ciphertext", &VaultFile::ciphertext));
}

// The file at `path`. No file (or one whose metadata cannot be read) gives
// the empty VaultFile. Throws core::AppError Security "read vault: {}" (I/O
// failure or text that is not UTF-8) or "parse vault: {}". Never moves or
// changes the file.
VaultFile read_vault_file(const std::filesystem::path& path);

// The file's text: pretty JSON with two-blank indentation, members in
// declaration order, no line break after the closing brace.
std::string vault_file_text(const VaultFile& file);

// The file a save writes before renaming it over the vault at `path`.
std::filesystem::path vault_temporary_path(const std::filesystem::path& path);

// Whether `name` is the name of such a file, whatever the vault.
bool is_vault_temporary_name(std::string_view name);

// Removes the temporary file a save killed before its rename left beside the
// vault at `path`; it holds nothing the vault file lacks. Never throws.
void remove_leftover_vault_temporary(const std::filesystem::path& path);

// Replaces `path` with `text`: missing folders are created 0700 ("create
// vault dir: {}"), the text goes to "<name>.tmp" beside it, created 0600 and
// flushed ("write vault: {}"), which is then renamed over `path` ("replace
// vault: {}"). A crash at any step leaves the old file whole. Throws
// core::AppError Security with those texts.
void replace_vault_file(const std::filesystem::path& path, std::string_view text);

}  // namespace quorvel::vault

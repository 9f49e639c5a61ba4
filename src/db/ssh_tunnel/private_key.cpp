#include "db/ssh_tunnel/private_key.hpp"

#include <libssh/libssh.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/base64.hpp"
#include "db/ssh_tunnel/putty_key.hpp"
#include "platform/known_folders.hpp"

namespace quorvel::db {
namespace {

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";

[[noreturn]] void fail_reading(std::string_view reason) {
  throw core::AppError::ssh(
      fmt::format("Could not read the private key (wrong passphrase or unsupported format): {}", reason));
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t min = 0;
    if (c < 0x80) extra = 0;
    else if ((c & 0xe0) == 0xc0) { extra = 1; min = 0x80; }
    else if ((c & 0xf0) == 0xe0) { extra = 2; min = 0x800; }
    else if ((c & 0xf8) == 0xf0) { extra = 3; min = 0x10000; }
    else return false;
    if (i + extra >= text.size()) return false;
    std::uint32_t code = extra == 0 ? c : (c & (0x3f >> extra));
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    if (extra > 0 && (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))) return false;
    i += extra + 1;
  }
  return true;
}

// The cipher name inside an OpenSSH private-key container ("none" when it is
// not encrypted); none when the text cannot be read that far.
std::optional<std::string> openssh_cipher(std::string_view text) {
  const auto begin = text.find(kOpensshBegin);
  const auto end = text.find(kOpensshEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return std::nullopt;
  std::string base64;
  for (char c : text.substr(begin + kOpensshBegin.size(), end - begin - kOpensshBegin.size())) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64.push_back(c);
  }
  const auto blob = core::base64_decode(base64);
  constexpr std::string_view kMagic("openssh-key-v1\0", 15);
  if (!blob || blob->size() < kMagic.size() + 4 || std::string_view(*blob).substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob->data()) + kMagic.size();
  const std::size_t length = (std::size_t{bytes[0]} << 24) | (std::size_t{bytes[1]} << 16) |
                             (std::size_t{bytes[2]} << 8) | bytes[3];
  if (kMagic.size() + 4 + length > blob->size()) return std::nullopt;
  return blob->substr(kMagic.size() + 4, length);
}

bool is_encrypted(std::string_view text) {
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos) return true;
  if (text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) return true;
  const auto cipher = openssh_cipher(text);
  return cipher && *cipher != "none";
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_reading(fmt::format("cannot open {}", path.string()));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) fail_reading(fmt::format("cannot read {}", path.string()));
  return std::move(content).str();
}

}  // namespace

std::string public_key_blob_of(ssh_key_struct* key) {
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || base64 == nullptr) return {};
  std::optional<std::string> blob = core::base64_decode(base64);
  ssh_string_free_char(base64);
  return blob.value_or(std::string());
}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  if (this != &other) {
    if (key_ != nullptr) ssh_key_free(key_);
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

PrivateKey::~PrivateKey() {
  if (key_ != nullptr) ssh_key_free(key_);
}

std::string PrivateKey::type_name() const {
  const char* name = ssh_key_type_to_char(ssh_key_type(key_));
  return name == nullptr ? std::string() : std::string(name);
}

std::string PrivateKey::public_key_blob() const { return public_key_blob_of(key_); }

std::filesystem::path expand_key_path(std::string_view path) {
  if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) {
    try {
      return platform::home_dir() / std::filesystem::path(path.substr(2));
    } catch (const std::runtime_error&) {
      // Without a home folder the path is used as written.
    }
  }
  return std::filesystem::path(path);
}

PrivateKey read_private_key(const std::filesystem::path& path, const std::optional<std::string>& passphrase) {
  std::string text = read_whole_file(path);
  if (!is_valid_utf8(text)) fail_reading(fmt::format("{} is not a text key file", path.string()));
  const bool has_passphrase = passphrase && !passphrase->empty();
  if (is_putty_key(text)) {
    try {
      text = putty_key_to_openssh(text, passphrase);
    } catch (const std::runtime_error& error) {
      fail_reading(error.what());
    }
  } else if (is_encrypted(text) && !has_passphrase) {
    fail_reading("the key is encrypted and no passphrase is stored for it");
  }
  // A passphrase is always handed over (empty when none is stored): without
  // one the library lets OpenSSL ask on the terminal.
  const std::string secret = has_passphrase ? *passphrase : std::string();
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(text.c_str(), secret.c_str(), nullptr, nullptr, &key);
  if (rc != SSH_OK || key == nullptr) {
    fail_reading(has_passphrase ? "the passphrase does not decrypt the key, or the format is not supported"
                                : "the file is not a private key in a supported format");
  }
  return PrivateKey(key);
}

}  // namespace quorvel::db

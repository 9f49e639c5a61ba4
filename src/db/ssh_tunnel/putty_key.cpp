#include "db/ssh_tunnel/putty_key.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"

namespace quorvel::db {
namespace {

// A PPK file is "Name: value" lines; the "-Lines: N" headers are followed by N
// lines of base64. Example (v3, encrypted):
//   PuTTY-User-Key-File-3: ssh-ed25519
//   Encryption: aes256-cbc
//   Comment: ...
//   Public-Lines: 2            (base64 of the public key blob follows)
//   Key-Derivation: Argon2id   (with Argon2-Memory/-Passes/-Parallelism/-Salt)
//   Private-Lines: 1           (base64 of the private fields, padded)
//   Private-MAC: <hex>
struct PuttyFile {
  int version = 0;
  std::string algorithm{};
  std::map<std::string, std::string> fields{};
  std::string public_blob{};
  std::string private_blob{};
};

[[noreturn]] void fail(const std::string& reason) { throw std::runtime_error(reason); }

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(trim_line(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

PuttyFile parse_putty_file(std::string_view text) {
  PuttyFile file;
  const auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) continue;
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) fail("the PuTTY key file has a line that is not \"Name: value\"");
    const std::string name(line.substr(0, colon));
    const std::string value(line.substr(colon + 2));
    if (i == 0) {
      if (name == "PuTTY-User-Key-File-2") {
        file.version = 2;
      } else if (name == "PuTTY-User-Key-File-3") {
        file.version = 3;
      } else {
        fail(fmt::format("unsupported PuTTY key file version ({})", name));
      }
      file.algorithm = value;
      continue;
    }
    if (name == "Public-Lines" || name == "Private-Lines") {
      std::size_t count = 0;
      try {
        count = std::stoul(value);
      } catch (const std::exception&) {
        fail(fmt::format("the PuTTY key file has an invalid {}", name));
      }
      if (count > lines.size() - i - 1) fail("the PuTTY key file ends early");
      std::string base64;
      for (std::size_t k = 0; k < count; ++k) base64 += lines[++i];
      auto bytes = core::base64_decode(base64);
      if (!bytes) fail(fmt::format("the PuTTY key file has invalid base64 after {}", name));
      (name == "Public-Lines" ? file.public_blob : file.private_blob) = std::move(*bytes);
      continue;
    }
    file.fields[name] = value;
  }
  if (file.version == 0) fail("not a PuTTY key file");
  for (const char* required : {"Encryption", "Private-MAC"}) {
    if (!file.fields.contains(required)) fail(fmt::format("the PuTTY key file has no {} line", required));
  }
  if (file.public_blob.empty() || file.private_blob.empty()) fail("the PuTTY key file has no key data");
  return file;
}

std::string field_or_empty(const PuttyFile& file, const std::string& name) {
  const auto it = file.fields.find(name);
  return it == file.fields.end() ? std::string() : it->second;
}

std::string from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) fail("the PuTTY key file has an odd-length hex value");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (char c : hex.substr(i, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else fail("the PuTTY key file has an invalid hex value");
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void append_string(std::string& out, std::string_view value) {
  append_u32(out, static_cast<std::uint32_t>(value.size()));
  out.append(value);
}

// Reads SSH wire fields (uint32 length + bytes) in order.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  std::string_view next() {
    if (data_.size() < 4) fail("the key data ends early");
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(data_[i]);
    data_.remove_prefix(4);
    if (length > data_.size()) fail("the key data ends early");
    std::string_view value = data_.substr(0, length);
    data_.remove_prefix(length);
    return value;
  }

 private:
  std::string_view data_;
};

struct DerivedKeys {
  std::string cipher_key{};  // 32 bytes, empty when unencrypted
  std::string iv{};          // 16 bytes
  std::string mac_key{};
};

std::string sha1(std::string_view data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

DerivedKeys derive_v2(bool encrypted, const std::string& passphrase) {
  DerivedKeys keys;
  if (encrypted) {
    std::string first("\0\0\0\0", 4);
    std::string second("\0\0\0\1", 4);
    keys.cipher_key = (sha1(first + passphrase) + sha1(second + passphrase)).substr(0, 32);
    keys.iv.assign(16, '\0');
  }
  keys.mac_key = sha1("putty-private-key-file-mac-key" + passphrase);
  return keys;
}

DerivedKeys derive_v3(const PuttyFile& file, bool encrypted, const std::string& passphrase) {
  DerivedKeys keys;
  if (!encrypted) return keys;  // unencrypted v3 files use an empty MAC key
  const std::string kdf = field_or_empty(file, "Key-Derivation");
  argon2_type type;
  if (kdf == "Argon2id") type = Argon2_id;
  else if (kdf == "Argon2i") type = Argon2_i;
  else if (kdf == "Argon2d") type = Argon2_d;
  else fail(fmt::format("unsupported PuTTY key derivation \"{}\"", kdf));
  std::uint32_t memory = 0, passes = 0, parallelism = 0;
  try {
    memory = static_cast<std::uint32_t>(std::stoul(field_or_empty(file, "Argon2-Memory")));
    passes = static_cast<std::uint32_t>(std::stoul(field_or_empty(file, "Argon2-Passes")));
    parallelism = static_cast<std::uint32_t>(std::stoul(field_or_empty(file, "Argon2-Parallelism")));
  } catch (const std::exception&) {
    fail("the PuTTY key file has invalid Argon2 parameters");
  }
  // Refuse parameters that would exhaust memory (PuTTY itself writes 8 MiB).
  if (memory > 4u * 1024 * 1024) fail("the PuTTY key file asks for too much Argon2 memory");
  const std::string salt = from_hex(field_or_empty(file, "Argon2-Salt"));
  std::string output(80, '\0');
  const int rc = argon2_hash(passes, memory, parallelism, passphrase.data(), passphrase.size(), salt.data(),
                             salt.size(), output.data(), output.size(), nullptr, 0, type, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) fail(fmt::format("Argon2 failed: {}", argon2_error_message(rc)));
  keys.cipher_key = output.substr(0, 32);
  keys.iv = output.substr(32, 16);
  keys.mac_key = output.substr(48, 32);
  return keys;
}

std::string decrypt_aes256_cbc(const std::string& data, const DerivedKeys& keys) {
  if (data.size() % 16 != 0) fail("the PuTTY key file's private data is not a whole number of cipher blocks");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(data.size() + 16, '\0');
  int written = 0, final_written = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(keys.cipher_key.data()),
                         reinterpret_cast<const unsigned char*>(keys.iv.data())) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &final_written) != 1) {
    fail("the PuTTY key file's private data could not be decrypted");
  }
  plain.resize(static_cast<std::size_t>(written + final_written));
  return plain;
}

void check_mac(const PuttyFile& file, const std::string& private_plain, const DerivedKeys& keys, bool encrypted) {
  std::string mac_data;
  append_string(mac_data, file.algorithm);
  append_string(mac_data, field_or_empty(file, "Encryption"));
  append_string(mac_data, field_or_empty(file, "Comment"));
  append_string(mac_data, file.public_blob);
  append_string(mac_data, private_plain);
  const EVP_MD* digest = file.version == 2 ? EVP_sha1() : EVP_sha256();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_length = 0;
  // An empty key still needs a valid pointer for HMAC.
  static const unsigned char kEmptyKey = 0;
  const unsigned char* key =
      keys.mac_key.empty() ? &kEmptyKey : reinterpret_cast<const unsigned char*>(keys.mac_key.data());
  if (HMAC(digest, key, static_cast<int>(keys.mac_key.size()), reinterpret_cast<const unsigned char*>(mac_data.data()),
           mac_data.size(), mac, &mac_length) == nullptr) {
    fail("the PuTTY key file's MAC could not be computed");
  }
  const std::string expected = from_hex(field_or_empty(file, "Private-MAC"));
  if (expected.size() != mac_length || CRYPTO_memcmp(expected.data(), mac, mac_length) != 0) {
    fail(encrypted ? "the passphrase does not decrypt the PuTTY key" : "the PuTTY key file is damaged (MAC mismatch)");
  }
}

// The private fields of the key in OpenSSH's order (without the comment).
std::string openssh_private_fields(const PuttyFile& file, std::string_view private_plain) {
  WireReader pub(file.public_blob);
  WireReader priv(private_plain);
  const std::string_view type = pub.next();
  if (type != file.algorithm) fail("the PuTTY key file's public key does not match its header");
  std::string out;
  append_string(out, type);
  if (type == "ssh-ed25519") {
    const std::string_view public_point = pub.next();
    const std::string_view secret = priv.next();
    if (public_point.size() != 32 || secret.size() != 32) fail("the PuTTY ed25519 key has the wrong length");
    append_string(out, public_point);
    append_string(out, std::string(secret) + std::string(public_point));
  } else if (type == "ssh-rsa") {
    const std::string_view e = pub.next();
    const std::string_view n = pub.next();
    const std::string_view d = priv.next();
    const std::string_view p = priv.next();
    const std::string_view q = priv.next();
    const std::string_view iqmp = priv.next();
    for (std::string_view value : {n, e, d, iqmp, p, q}) append_string(out, value);
  } else if (type.starts_with("ecdsa-sha2-")) {
    const std::string_view curve = pub.next();
    const std::string_view point = pub.next();
    const std::string_view scalar = priv.next();
    for (std::string_view value : {curve, point, scalar}) append_string(out, value);
  } else {
    fail(fmt::format("unsupported PuTTY key type \"{}\"", type));
  }
  return out;
}

// An unencrypted "openssh-key-v1" container holding one key.
std::string openssh_key_text(std::string_view public_blob, std::string_view private_fields,
                             std::string_view comment) {
  std::string section;
  std::uint32_t check = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
  append_u32(section, check);
  append_u32(section, check);
  section.append(private_fields);
  append_string(section, comment);
  for (char pad = 1; section.size() % 8 != 0; ++pad) section.push_back(pad);

  std::string blob("openssh-key-v1\0", 15);
  append_string(blob, "none");
  append_string(blob, "none");
  append_string(blob, "");
  append_u32(blob, 1);
  append_string(blob, public_blob);
  append_string(blob, section);
  OPENSSL_cleanse(section.data(), section.size());

  const std::string base64 = core::base64_encode(blob);
  OPENSSL_cleanse(blob.data(), blob.size());
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 70) text += base64.substr(i, 70) + "\n";
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  return text;
}

}  // namespace

bool is_putty_key(std::string_view text) { return text.starts_with("PuTTY-User-Key-File-"); }

std::string putty_key_to_openssh(std::string_view text, const std::optional<std::string>& passphrase) {
  const PuttyFile file = parse_putty_file(text);
  const std::string encryption = field_or_empty(file, "Encryption");
  const bool encrypted = encryption != "none";
  if (encrypted && encryption != "aes256-cbc") fail(fmt::format("unsupported PuTTY encryption \"{}\"", encryption));
  if (encrypted && (!passphrase || passphrase->empty())) {
    fail("the key is encrypted and no passphrase is stored for it");
  }
  const std::string secret = encrypted ? *passphrase : std::string();
  const DerivedKeys keys = file.version == 2 ? derive_v2(encrypted, secret) : derive_v3(file, encrypted, secret);
  std::string private_plain = encrypted ? decrypt_aes256_cbc(file.private_blob, keys) : file.private_blob;
  check_mac(file, private_plain, keys, encrypted);
  std::string fields = openssh_private_fields(file, private_plain);
  std::string result = openssh_key_text(file.public_blob, fields, field_or_empty(file, "Comment"));
  OPENSSL_cleanse(private_plain.data(), private_plain.size());
  OPENSSL_cleanse(fields.data(), fields.size());
  return result;
}

}  // namespace quorvel::db

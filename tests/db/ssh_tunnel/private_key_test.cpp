/*
 * Generates RSA, EC and Ed25519 keys at run time, writes them to a temporary directory in several
 * encodings, and checks that they decode to the same public key or fail with an exact message.
 * OpenSSL writes the PEM forms through pem_text and libssh writes the OpenSSH form through
 * openssh_text; the fixture puts the text on disk, and read_private_key gets the path with an
 * optional passphrase. Two smaller tests cover the fingerprint format and tilde expansion. The
 * tilde test changes HOME for the whole process, so it has to put the old value back.
 */
#include "db/ssh_tunnel/private_key.hpp"

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "core/app_error.hpp"
#include "core/base64.hpp"
#include "db/ssh_tunnel/fingerprint.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::db {
namespace {

// Must view a string literal: write_pkcs8_encrypted passes data() to OpenSSL as a C string and
// relies on the terminating NUL, which a view into a longer string would not have.
constexpr std::string_view kPassphrase = "correct horse";
constexpr std::string_view kReadFailure = "SSH tunnel: Could not read the private key (wrong passphrase or "
                                          "unsupported format): ";

std::string fingerprint_of_base64_blob(std::string_view base64) {
  return sha256_fingerprint(core::base64_decode(base64).value());
}

TEST(Sha256Fingerprint, MatchesSshKeygen) {
  // Public keys and the fingerprints `ssh-keygen -lf` printed for them.
  EXPECT_EQ(fingerprint_of_base64_blob("AAAAC3NzaC1lZDI1NTE5AAAAIDpMgxi/32PjyIB3fmUQ52jUJKqY9hkxrOBfzoOplIFy"),
            "SHA256:lyJrZiiOPrX8RZiONySrBYIcwfBCNVoH/nc8dtTjacU");
  const std::string fingerprint = sha256_fingerprint("any blob");
  // A SHA-256 digest is 32 bytes, which is 44 base64 characters with one '=' of padding. Without
  // the padding that leaves 43, plus 7 for "SHA256:", so 50.
  EXPECT_EQ(fingerprint.size(), 50u);
  EXPECT_TRUE(fingerprint.starts_with("SHA256:"));
  EXPECT_EQ(fingerprint.find('='), std::string::npos);
}

TEST(ExpandKeyPath, ExpandsOnlyTildeSlashBelowHome) {
  testing::TempDir home;
  const char* saved = std::getenv("HOME");
  // Copied before setenv runs, because changing HOME may invalidate the pointer getenv returned.
  // The pointer itself is later used only to tell an unset HOME from an empty one.
  const std::string saved_home = saved == nullptr ? "" : saved;
  ::setenv("HOME", home.path().c_str(), 1);
  struct Case {
    std::string_view given;
    std::filesystem::path expected;
  };
  // The tilde counts only as the first character with a separator right after it. A backslash is
  // accepted as that separator, and the rest of the path is then kept as given, so "keys\id" stays
  // a single name under home. A bare "~", another user's "~ana" and a tilde in the middle come
  // back unchanged.
  for (const Case& c : std::initializer_list<Case>{{"~/keys/id", home.path() / "keys/id"},
                                                   {"~\\keys\\id", home.path() / "keys\\id"},
                                                   {"~", "~"},
                                                   {"~ana/id", "~ana/id"},
                                                   {"/etc/id", "/etc/id"},
                                                   {"keys/~/id", "keys/~/id"}}) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(expand_key_path(c.given), c.expected);
  }
  if (saved == nullptr) {
    ::unsetenv("HOME");
  } else {
    ::setenv("HOME", saved_home.c_str(), 1);
  }
}

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PemWriter = std::function<int(BIO*, EVP_PKEY*)>;

// Runs the writer against an in-memory BIO. A failed write is recorded but does not stop the
// caller, which may then get an empty string.
std::string pem_text(EVP_PKEY* key, const PemWriter& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  EXPECT_EQ(write(bio.get(), key), 1);
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the bytes are copied into the string before the
  // BIO is freed on return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

int write_pkcs8(BIO* bio, EVP_PKEY* key) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); }
int write_pkcs8_encrypted(BIO* bio, EVP_PKEY* key) {
  // With no key string and no callback, OpenSSL takes the last argument as a NUL-terminated
  // passphrase.
  return PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                       const_cast<char*>(kPassphrase.data()));
}
// The traditional form depends on the key type: PKCS#1 for RSA and SEC1 for EC, which is why one
// writer serves both cases in the table below.
int write_traditional(BIO* bio, EVP_PKEY* key) {
  return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}
int write_traditional_encrypted(BIO* bio, EVP_PKEY* key) {
  // Here the passphrase goes in as bytes with an explicit length, unlike in the PKCS#8 writer. The
  // cipher is applied to the PEM body and named in its headers.
  return PEM_write_bio_PrivateKey_traditional(
      bio, key, EVP_aes_128_cbc(), reinterpret_cast<unsigned char*>(const_cast<char*>(kPassphrase.data())),
      static_cast<int>(kPassphrase.size()), nullptr, nullptr);
}

// A null passphrase exports the key unencrypted. libssh allocates the text, so it is copied and
// then released with libssh's own function.
std::string openssh_text(ssh_key key, const char* passphrase) {
  char* text = nullptr;
  EXPECT_EQ(ssh_pki_export_privkey_base64(key, passphrase, nullptr, nullptr, &text), SSH_OK);
  std::string result = text == nullptr ? "" : text;
  ssh_string_free_char(text);
  return result;
}

class ReadPrivateKey : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, std::string_view content) {
    const auto path = dir.path() / name;
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the path is returned. Binary mode and string_view keep NUL bytes and line endings as
    // they are.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  testing::TempDir dir;
};

TEST_F(ReadPrivateKey, DecodesEveryFormatWithItsPassphrase) {
  Pkey rsa(EVP_RSA_gen(2048), EVP_PKEY_free);
  Pkey ec(EVP_EC_gen("P-256"), EVP_PKEY_free);
  ssh_key ed25519 = nullptr;
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &ed25519), SSH_OK);
  const std::string ed25519_blob = public_key_blob_of(ed25519);

  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> passphrase;
    std::string type;
  };
  const std::string pass(kPassphrase);
  const std::vector<Case> cases{
      {"openssh", openssh_text(ed25519, nullptr), std::nullopt, "ssh-ed25519"},
      {"openssh-encrypted", openssh_text(ed25519, pass.c_str()), pass, "ssh-ed25519"},
      {"pkcs8", pem_text(rsa.get(), write_pkcs8), std::nullopt, "ssh-rsa"},
      {"pkcs8-encrypted", pem_text(rsa.get(), write_pkcs8_encrypted), pass, "ssh-rsa"},
      {"pkcs1", pem_text(rsa.get(), write_traditional), std::nullopt, "ssh-rsa"},
      {"legacy-pem-encrypted", pem_text(rsa.get(), write_traditional_encrypted), pass, "ssh-rsa"},
      {"sec1", pem_text(ec.get(), write_traditional), std::nullopt, "ecdsa-sha2-nistp256"},
      {"pkcs8-ec-encrypted", pem_text(ec.get(), write_pkcs8_encrypted), pass, "ecdsa-sha2-nistp256"},
  };
  std::map<std::string, std::string> blobs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The helpers above only record a failed export and carry on, so this stops the test before an
    // empty file is mistaken for a decoding problem.
    ASSERT_FALSE(c.text.empty());
    const PrivateKey key = read_private_key(write(c.name, c.text), c.passphrase);
    EXPECT_EQ(key.type_name(), c.type);
    // Every encoding of one key decodes to that key.
    const auto it = blobs.emplace(c.type, key.public_key_blob()).first;
    // emplace keeps the blob already stored for a type, so the first RSA case sets the reference
    // and the other three are compared with it. The two EC cases work the same way.
    EXPECT_EQ(it->second, key.public_key_blob());
    if (c.type == "ssh-ed25519") {
      EXPECT_EQ(key.public_key_blob(), ed25519_blob);
    }
  }
  ssh_key_free(ed25519);
}

// OpenSSL's default callback asks for a passphrase on the terminal, so a reader that left it in
// place could wait for input here instead of throwing.
TEST_F(ReadPrivateKey, FailsClearlyWithoutPromptingForAMissingOrWrongPassphrase) {
  Pkey rsa(EVP_RSA_gen(2048), EVP_PKEY_free);
  ssh_key ed25519 = nullptr;
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &ed25519), SSH_OK);
  const std::string pass(kPassphrase);
  const std::string missing_passphrase = "the key is encrypted and no passphrase is stored for it";
  const std::string wrong_passphrase = "the passphrase does not decrypt the key, or the format is not supported";
  const std::string missing_file = (dir.path() / "absent").string();

  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: the file does not exist
    std::optional<std::string> passphrase;
    std::string reason;
  };
  // An empty passphrase counts as missing, not as wrong. The truncated PuTTY file announces four
  // public lines but holds one, so it runs out in the middle of that section.
  const std::vector<Case> cases{
      {"openssh-no-passphrase", openssh_text(ed25519, pass.c_str()), std::nullopt, missing_passphrase},
      {"openssh-empty-passphrase", openssh_text(ed25519, pass.c_str()), "", missing_passphrase},
      {"pkcs8-no-passphrase", pem_text(rsa.get(), write_pkcs8_encrypted), std::nullopt, missing_passphrase},
      {"legacy-no-passphrase", pem_text(rsa.get(), write_traditional_encrypted), std::nullopt, missing_passphrase},
      {"openssh-wrong", openssh_text(ed25519, pass.c_str()), "wrong", wrong_passphrase},
      {"legacy-wrong", pem_text(rsa.get(), write_traditional_encrypted), "wrong", wrong_passphrase},
      {"garbage", "not a key\n", std::nullopt, "the file is not a private key in a supported format"},
      {"putty-v1", "PuTTY-User-Key-File-1: ssh-rsa\n", std::nullopt,
       "unsupported PuTTY key file version (PuTTY-User-Key-File-1)"},
      {"putty-truncated", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nPublic-Lines: 4\nAAAA\n",
       std::nullopt, "the PuTTY key file ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(c.name, *c.text);
    try {
      read_private_key(path, c.passphrase);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test through the framework.
      ADD_FAILURE() << "decoded";
    } catch (const core::AppError& error) {
      EXPECT_EQ(core::app_error_to_string(error), std::string(kReadFailure) + c.reason);
    }
  }
  // These two messages contain the path, so they are kept out of the table above. The binary
  // content needs its explicit length of 6, since the third byte is NUL and would otherwise end
  // the string.
  for (const auto& [path, reason] : std::initializer_list<std::pair<std::filesystem::path, std::string>>{
           {dir.path() / "absent", "cannot open " + missing_file},
           {write("binary", std::string("\xff\xfe\x00key", 6)), (dir.path() / "binary").string() + " is not a text key file"}}) {
    SCOPED_TRACE(path.string());
    try {
      read_private_key(path, std::nullopt);
      ADD_FAILURE() << "decoded";
    } catch (const core::AppError& error) {
      EXPECT_EQ(core::app_error_to_string(error), std::string(kReadFailure) + reason);
    }
  }
  ssh_key_free(ed25519);
}

}  // namespace
}  // namespace quorvel::db

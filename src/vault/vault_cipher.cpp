/*
 * Encrypts and decrypts the vault text with OpenSSL's EVP interface. Both directions set up a
 * context, run the input through update_in_chunks and finish with the tag, which sits behind the
 * ciphertext in one string. They report failure differently: sealing throws through fail_encrypt,
 * while opening returns no value and leaves the error to its caller.
 */
#include "vault/vault_cipher.hpp"

#include <openssl/err.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "core/app_error.hpp"

namespace quorvel::vault {
namespace {

// GCM's counter allows at most 2^32 - 2 blocks of 16 bytes per nonce; the
// round limit keeps well inside it.
constexpr std::size_t kMaxPlaintext = std::size_t{1} << 36;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Takes the oldest entry of OpenSSL's error queue for the message and clears the rest, so a later
// failure does not report leftovers.
[[noreturn]] void fail_encrypt(std::string_view what) {
  std::string detail(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    detail += ": ";
    detail += buffer;
  }
  ERR_clear_error();
  throw core::AppError::security("encrypt vault: " + detail);
}

// EVP takes int lengths: feed long texts in pieces.
template <typename Update>
bool update_in_chunks(std::string_view input, unsigned char* output, Update update) {
  // A piece of 2^30 bytes fits in an int; a text of 2.5 * 2^30 bytes goes in three pieces, the
  // last of 2^29. Output uses the same offset as input because GCM writes as many bytes as it
  // reads. An empty text makes no call and succeeds.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  std::size_t done = 0;
  while (done < input.size()) {
    const std::size_t piece = std::min(kChunk, input.size() - done);
    int written = 0;
    if (!update(output + done, &written, bytes_of(input) + done, static_cast<int>(piece))) return false;
    done += piece;
  }
  return true;
}

}  // namespace

std::string seal_vault_plaintext(const MasterKey& key, std::string_view nonce, std::string_view plaintext) {
  if (plaintext.size() > kMaxPlaintext) fail_encrypt("plaintext too long");
  CipherContext context = new_context();
  if (!context) fail_encrypt("cannot create cipher context");
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce handed over, because the nonce is read with the length set before.
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) != 1) {
    fail_encrypt("cannot start cipher");
  }
  std::string sealed(plaintext.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  const bool updated = update_in_chunks(plaintext, out, [&](unsigned char* o, int* n, const unsigned char* in, int len) {
    return EVP_EncryptUpdate(context.get(), o, n, in, len) == 1;
  });
  int final_length = 0;
  // Finishing writes no bytes in GCM, but it completes the tag, which can be read only afterwards.
  // For 100 bytes of plaintext the tag lands at offset 100 of a 116-byte string.
  if (!updated || EVP_EncryptFinal_ex(context.get(), out + plaintext.size(), &final_length) != 1) {
    fail_encrypt("encryption failed");
  }
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + plaintext.size()) !=
      1) {
    fail_encrypt("cannot read tag");
  }
  return sealed;
}

std::optional<std::string> open_vault_ciphertext(const MasterKey& key, std::string_view nonce,
                                                  std::string_view sealed) {
  // Also keeps the unsigned subtraction below from wrapping. Exactly 16 bytes pass and mean an
  // empty ciphertext.
  if (sealed.size() < kTagSize) return std::nullopt;
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagSize);
  std::string tag(sealed.substr(ciphertext.size()));
  CipherContext context = new_context();
  if (!context) return std::nullopt;
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string plaintext(ciphertext.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
  const bool updated = update_in_chunks(ciphertext, out, [&](unsigned char* o, int* n, const unsigned char* in, int len) {
    return EVP_DecryptUpdate(context.get(), o, n, in, len) == 1;
  });
  int final_length = 0;
  // The plaintext buffer is already filled but unverified here. The expected tag must be set
  // before the final call, which does the comparison.
  const bool verified =
      updated &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), out + ciphertext.size(), &final_length) == 1;
  ERR_clear_error();
  if (!verified) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace quorvel::vault

// OpenSSL's libcrypto, opened on first use: each libcrypto function the program
// calls, with the header's signature, forwarded to the library's own
// (core/library_on_first_use.hpp). A function newly called needs its line here.

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>

#include "core/library_on_first_use.hpp"

namespace {
// Has static storage, as a template argument taken by reference needs. A library that cannot be
// opened surfaces as a security error instead of the default connection error.
constexpr quorvel::core::SharedLibrary kLibcrypto{.soname = QUORVEL_LIBCRYPTO_SONAME,
                                                  .needed_for = "Encryption and hashing",
                                                  .error = &quorvel::core::AppError::security};
}  // namespace

// &name is the forwarder defined below and supplies the pointer type; #name is the text looked up
// in the library. Each function gets its own instantiation and so its own kept pointer. A failed
// lookup throws out of the forwarder before any library code runs, and the next call tries again.
#define QUORVEL_LIBCRYPTO(name) quorvel::core::library_function<kLibcrypto, &name>(#name)

// Hidden, so that in the checking builds' shared library these do not stand
// in for the library's own functions in a program that links it directly.
#pragma GCC visibility push(hidden)
extern "C" {
// Takes time that depends on the length, not the contents. Zero means equal; other results give no
// order.
int CRYPTO_memcmp(const void* in_a, const void* in_b, size_t len) {
  return QUORVEL_LIBCRYPTO(CRYPTO_memcmp)(in_a, in_b, len);
}
// glibc's explicit_bzero, the same guarantee (the stores are not optimised
// away): every start clears the vault's master key with it, and opening
// libcrypto for that alone would put its loading back into the start.
void OPENSSL_cleanse(void* ptr, size_t len) { explicit_bzero(ptr, len); }
// Opens libcrypto like any other forwarder, even if nothing has used it yet. The error queue
// belongs to the calling thread.
void ERR_clear_error() { QUORVEL_LIBCRYPTO(ERR_clear_error)(); }
void ERR_error_string_n(unsigned long e, char* buf, size_t len) { QUORVEL_LIBCRYPTO(ERR_error_string_n)(e, buf, len); }
// Removes the oldest entry of the thread's queue; 0 means it is empty.
unsigned long ERR_get_error() { return QUORVEL_LIBCRYPTO(ERR_get_error)(); }
// What `arg` and `ptr` mean depends on `type`; for GCM this sets the IV length and sets or fetches
// the tag.
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  return QUORVEL_LIBCRYPTO(EVP_CIPHER_CTX_ctrl)(ctx, type, arg, ptr);
}
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c) { QUORVEL_LIBCRYPTO(EVP_CIPHER_CTX_free)(c); }
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() { return QUORVEL_LIBCRYPTO(EVP_CIPHER_CTX_new)(); }
// Padding is on by default. With 0 the total input must be a multiple of the block size, or the
// final call fails.
int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* c, int pad) {
  return QUORVEL_LIBCRYPTO(EVP_CIPHER_CTX_set_padding)(c, pad);
}
// For GCM this result is the tag check, so output of earlier updates must not be relied on until
// it succeeds.
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl) {
  return QUORVEL_LIBCRYPTO(EVP_DecryptFinal_ex)(ctx, outm, outl);
}
// A null cipher or key keeps what is already set, which allows choosing the cipher first and
// giving key and IV later.
int EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
  return QUORVEL_LIBCRYPTO(EVP_DecryptInit_ex)(ctx, cipher, impl, key, iv);
}
// With padding on, the last full block is held back until the final call, so *outl can be less
// than inl.
int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  return QUORVEL_LIBCRYPTO(EVP_DecryptUpdate)(ctx, out, outl, in, inl);
}
int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl) {
  return QUORVEL_LIBCRYPTO(EVP_Digest)(data, count, md, size, type, impl);
}
// Padding adds a whole block to aligned input: 16 bytes under AES-CBC become 32.
int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  return QUORVEL_LIBCRYPTO(EVP_EncryptFinal_ex)(ctx, out, outl);
}
// Under GCM an IV must never repeat with the same key.
int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
  return QUORVEL_LIBCRYPTO(EVP_EncryptInit_ex)(ctx, cipher, impl, key, iv);
}
int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  return QUORVEL_LIBCRYPTO(EVP_EncryptUpdate)(ctx, out, outl, in, inl);
}
void EVP_MAC_CTX_free(EVP_MAC_CTX* ctx) { QUORVEL_LIBCRYPTO(EVP_MAC_CTX_free)(ctx); }
// The context holds its own reference to `mac`, so the caller still frees the one it fetched.
EVP_MAC_CTX* EVP_MAC_CTX_new(EVP_MAC* mac) { return QUORVEL_LIBCRYPTO(EVP_MAC_CTX_new)(mac); }
EVP_MAC* EVP_MAC_fetch(OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  return QUORVEL_LIBCRYPTO(EVP_MAC_fetch)(libctx, algorithm, properties);
}
int EVP_MAC_final(EVP_MAC_CTX* ctx, unsigned char* out, size_t* outl, size_t outsize) {
  return QUORVEL_LIBCRYPTO(EVP_MAC_final)(ctx, out, outl, outsize);
}
void EVP_MAC_free(EVP_MAC* mac) { QUORVEL_LIBCRYPTO(EVP_MAC_free)(mac); }
// `params` must end with the OSSL_PARAM_construct_end element, since no count is passed.
int EVP_MAC_init(EVP_MAC_CTX* ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  return QUORVEL_LIBCRYPTO(EVP_MAC_init)(ctx, key, keylen, params);
}
int EVP_MAC_update(EVP_MAC_CTX* ctx, const unsigned char* data, size_t datalen) {
  return QUORVEL_LIBCRYPTO(EVP_MAC_update)(ctx, data, datalen);
}
// Needs a 32-byte key and a 16-byte IV.
const EVP_CIPHER* EVP_aes_256_cbc() { return QUORVEL_LIBCRYPTO(EVP_aes_256_cbc)(); }
// Needs a 32-byte key; the IV is 12 bytes unless changed, and output is as long as input.
const EVP_CIPHER* EVP_aes_256_gcm() { return QUORVEL_LIBCRYPTO(EVP_aes_256_gcm)(); }
const EVP_MD* EVP_sha1() { return QUORVEL_LIBCRYPTO(EVP_sha1)(); }
const EVP_MD* EVP_sha256() { return QUORVEL_LIBCRYPTO(EVP_sha256)(); }
// A null `md` makes the library return a static buffer, which threads would share.
unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
                    unsigned char* md, unsigned int* md_len) {
  return QUORVEL_LIBCRYPTO(HMAC)(evp_md, key, key_len, data, data_len, md, md_len);
}
OSSL_PARAM OSSL_PARAM_construct_end() { return QUORVEL_LIBCRYPTO(OSSL_PARAM_construct_end)(); }
// Stores the address in `buf`, not the value, so the variable must outlive the parameter's use.
OSSL_PARAM OSSL_PARAM_construct_uint(const char* key, unsigned int* buf) {
  return QUORVEL_LIBCRYPTO(OSSL_PARAM_construct_uint)(key, buf);
}
// Only a return of 1 means that the buffer holds random bytes.
int RAND_bytes(unsigned char* buf, int num) { return QUORVEL_LIBCRYPTO(RAND_bytes)(buf, num); }
unsigned char* SHA1(const unsigned char* d, size_t n, unsigned char* md) { return QUORVEL_LIBCRYPTO(SHA1)(d, n, md); }
// `md` needs room for 32 bytes; SHA1 above needs 20.
unsigned char* SHA256(const unsigned char* d, size_t n, unsigned char* md) {
  return QUORVEL_LIBCRYPTO(SHA256)(d, n, md);
}
const char* X509_get_default_cert_file() { return QUORVEL_LIBCRYPTO(X509_get_default_cert_file)(); }
const char* X509_get_default_cert_file_env() { return QUORVEL_LIBCRYPTO(X509_get_default_cert_file_env)(); }
}
#pragma GCC visibility pop

#undef QUORVEL_LIBCRYPTO

/*
 * Keeps named secrets in clear in memory and in one sealed file on disk, under a master key held
 * in the credential store. The Vault methods reach the contents through with_lock and work on them
 * with the free functions above it. Loading goes through master_key, read_vault_file and
 * open_secrets; saving goes through master_key, seal_vault_plaintext and replace_vault_file.
 * Secrets are present only after vault_unlock, which needs a path from set_location first. Values
 * from the older credential store layout move into the file when their name is asked for.
 */
#include "vault/vault.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/app_error.hpp"
#include "core/base64.hpp"
#include "core/base64_checked.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "vault/vault_cipher.hpp"
#include "vault/vault_file.hpp"

namespace quorvel::vault {

// set_location changes the path, names, secrets and noted token, while the master key and the
// credential store stay, since they serve whichever profile the vault points at.
struct VaultContents {
  std::filesystem::path path{};                                 // empty: not initialised
  std::vector<std::string> accounts{};                          // names known without decrypting
  std::optional<std::map<std::string, std::string>> secrets{};  // present exactly when unlocked
  std::optional<MasterKey> master_key{};                        // kept for the vault's whole life
  std::unique_ptr<platform::CredentialStore> own_credentials{};
  platform::CredentialStore* credentials = nullptr;
  std::string accepted_cloud_token{};  // empty: none accepted in this profile yet
};

namespace {

using platform::CredentialError;
using platform::CredentialErrorKind;
using Secrets = std::map<std::string, std::string>;

constexpr std::string_view kKeyService = platform::kAppIdentifier;
constexpr std::string_view kOldService = "quorvel";
constexpr std::string_view kMasterKeyAccount = "vault-master-key";
// The older layout stored an empty secret as this text.
constexpr std::string_view kEmptyValueMarker{"\0quorvel-empty\0", 15};
constexpr std::size_t kLastSyncErrorLength = 240;

platform::CredentialStore& credentials_of(VaultContents& vault) {
  if (vault.credentials == nullptr) {
    vault.own_credentials = platform::open_user_credential_store();
    vault.credentials = vault.own_credentials.get();
  }
  return *vault.credentials;
}

// Turns a decoding failure into an AppError with the context in front, since with_lock poisons the
// vault on another exception type.
std::string decode_base64(std::string_view text, std::string_view context) {
  try {
    return core::base64_decode_checked(text);
  } catch (const core::Base64Error& error) {
    throw core::AppError::security(std::string(context) + error.what());
  }
}

std::string random_text(std::size_t count) {
  try {
    const std::vector<unsigned char> bytes = core::random_bytes(count);
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::runtime_error& error) {
    throw core::AppError::security(error.what());
  }
}

// The master key: cached, else read from the credential store, else drawn
// and stored. A failed store write caches nothing.
const MasterKey& master_key(VaultContents& vault) {
  if (vault.master_key) return *vault.master_key;
  std::string stored;
  try {
    stored = credentials_of(vault).read(kKeyService, kMasterKeyAccount);
  } catch (const CredentialError& error) {
    // Only a key reported as absent may be replaced. Drawing a new one after, say, an unreachable
    // store would overwrite the old key and leave the existing vault file undecryptable.
    if (error.kind() != CredentialErrorKind::kNotFound) throw core::AppError::security(error.what());
    std::string fresh = random_text(kMasterKeySize);
    try {
      credentials_of(vault).write(kKeyService, kMasterKeyAccount, core::base64_encode(fresh));
    } catch (const CredentialError& write_error) {
      throw core::AppError::security(write_error.what());
    }
    stored = core::base64_encode(fresh);
    OPENSSL_cleanse(fresh.data(), fresh.size());
  }
  std::string bytes = decode_base64(core::trim_unicode_white_space(stored), "decode master key: ");
  OPENSSL_cleanse(stored.data(), stored.size());
  // The check must precede the copy, which writes as many bytes as were decoded into an array of
  // 32.
  if (bytes.size() != kMasterKeySize) throw core::AppError::security("invalid master key length");
  MasterKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  vault.master_key = key;
  return *vault.master_key;
}

Secrets open_secrets(const MasterKey& key, const VaultFile& file) {
  // A missing file arrives here as an empty VaultFile, which counts as a vault without secrets
  // rather than a damaged one.
  if (file.nonce.empty() || file.ciphertext.empty()) return {};
  const std::string nonce = decode_base64(file.nonce, "decode nonce: ");
  if (nonce.size() != kNonceSize) throw core::AppError::security("invalid vault nonce");
  const std::string sealed = decode_base64(file.ciphertext, "decode ciphertext: ");
  std::optional<std::string> plaintext = open_vault_ciphertext(key, nonce, sealed);
  if (!plaintext) throw core::AppError::security("decrypt vault failed");
  try {
    Secrets secrets = core::read_json_text<Secrets>(*plaintext);
    OPENSSL_cleanse(plaintext->data(), plaintext->size());
    return secrets;
  } catch (const core::JsonReadError& error) {
    OPENSSL_cleanse(plaintext->data(), plaintext->size());
    throw core::AppError::security(std::string("deserialize secrets: ") + error.what());
  }
}

// Loads the secrets once; later calls return at the first line. Secrets are assigned last, so a
// throw from the key, the file or the decryption leaves the vault locked.
void vault_unlock(VaultContents& vault) {
  if (vault.secrets) return;
  if (vault.path.empty()) throw core::AppError::security("vault not initialized");
  // The key comes first, so the first unlock creates it even without a file.
  const MasterKey& key = master_key(vault);
  const VaultFile file = read_vault_file(vault.path);
  Secrets loaded = open_secrets(key, file);
  // A file that lists no names may still hold secrets, so the names are then taken from the
  // decrypted map.
  if (file.accounts.empty()) {
    vault.accounts.clear();
    for (const auto& entry : loaded) vault.accounts.push_back(entry.first);
  } else {
    vault.accounts = file.accounts;
  }
  vault.secrets = std::move(loaded);
}

// Seals `secrets` into the vault's file; the vault's own secrets are the
// caller's to update.
void write_secrets(VaultContents& vault, const Secrets& secrets) {
  const MasterKey& key = master_key(vault);
  // Each save draws a new nonce, because GCM loses both secrecy and tamper detection when one
  // nonce serves two texts under the same key.
  const std::string nonce = random_text(kNonceSize);
  std::string plaintext = core::to_json_text(secrets);
  const std::string sealed = seal_vault_plaintext(key, nonce, plaintext);
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  // std::map orders std::string keys by unsigned byte comparison already.
  std::vector<std::string> names;
  for (const auto& entry : secrets) names.push_back(entry.first);
  // The names are stored in clear beside the ciphertext, which lets has answer while the vault is
  // locked. They are copied here because the vault takes the vector afterwards.
  const VaultFile file{.v = 1,
                       .accounts = names,
                       .nonce = core::base64_encode(nonce),
                       .ciphertext = core::base64_encode(sealed)};
  replace_vault_file(vault.path, vault_file_text(file));
  // Reached only when the file was replaced, so after a failed write the name list still matches
  // the old file.
  vault.accounts = std::move(names);
}

void vault_save(VaultContents& vault) {
  if (!vault.secrets) throw core::AppError::security("vault not unlocked");
  write_secrets(vault, *vault.secrets);
}

// Asks the old service first, then the application identifier, and returns the first value found.
// None covers both an absent entry and a store that cannot be read.
std::optional<std::string> read_legacy_credential(VaultContents& vault, std::string_view name) {
  for (const std::string_view service : {kOldService, kKeyService}) {
    // Under the application identifier this name is the master key itself.
    if (service == kKeyService && name == kMasterKeyAccount) continue;
    try {
      std::string text = credentials_of(vault).read(service, name);
      // The marker starts with a NUL byte, so it is declared with its length of 15; a view built
      // from the bare literal would be empty.
      if (text == kEmptyValueMarker) text.clear();
      return text;
    } catch (const CredentialError&) {
      // Any failure moves on to the next service.
    }
  }
  return std::nullopt;
}

void delete_legacy_credentials(VaultContents& vault, std::string_view name) {
  for (const std::string_view service : {kOldService, kKeyService}) {
    // Without this skip, an entry named like the master key's account would take the key itself
    // out of the store, and the vault file could no longer be decrypted.
    if (service == kKeyService && name == kMasterKeyAccount) continue;
    try {
      credentials_of(vault).remove(service, name);
    } catch (const CredentialError&) {
      // Already gone or unreachable: the vault holds the value now.
    }
  }
}

// Moves a legacy credential into the vault the first time its name is asked
// for. The legacy copies are removed only after the vault file is saved.
bool migrate_legacy_entry(VaultContents& vault, std::string_view name) {
  if (vault.secrets && vault.secrets->contains(std::string(name))) return false;
  std::optional<std::string> legacy = read_legacy_credential(vault, name);
  if (!legacy) return false;
  vault_unlock(vault);
  vault.secrets->insert_or_assign(std::string(name), *std::move(legacy));
  vault_save(vault);
  delete_legacy_credentials(vault, name);
  return true;
}

// Answers from the map when unlocked and from the name list when locked. A name found in neither
// may still be a legacy credential, which is moved into the vault on the way, so this query can
// rewrite the file.
bool has_entry(VaultContents& vault, std::string_view name) {
  const std::string key(name);
  if (vault.secrets ? vault.secrets->contains(key)
                    : std::find(vault.accounts.begin(), vault.accounts.end(), key) != vault.accounts.end()) {
    return true;
  }
  if (!read_legacy_credential(vault, name)) return false;
  try {
    migrate_legacy_entry(vault, name);
  } catch (const core::AppError&) {
    return true;  // the legacy value exists even though it could not move yet
  }
  return vault.secrets ? vault.secrets->contains(key) : true;
}

}  // namespace

void remove_stale_master_key_temporaries() {
  platform::remove_stale_user_credential_temporaries(kKeyService, kMasterKeyAccount);
}

Vault::Vault() : contents_(std::make_unique<VaultContents>()) {}

Vault::Vault(platform::CredentialStore& credentials) : Vault() { contents_->credentials = &credentials; }

// Defined here, where VaultContents is complete, because the unique_ptr has to delete it.
Vault::~Vault() = default;

// An AppError is an ordinary failure; anything else means the operation
// stopped half-way through the contents, so the lock is poisoned for good.
template <typename Operation>
auto Vault::with_lock(Operation operation) {
  // The mutex is not recursive, so an operation must work through the free functions and not call
  // a method of the same vault that locks again.
  std::lock_guard lock(mutex_);
  if (poisoned_) throw core::AppError::security("vault lock poisoned");
  try {
    return operation(*contents_);
  } catch (const core::AppError&) {
    throw;
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

void Vault::set_location(const std::filesystem::path& profile_dir) {
  // Taken before the vault's lock: token work uses that lock itself, so waiting for it while
  // holding the lock could block both sides for good.
  const TokenRenewals::SwitchHold renewals = token_renewals_.cancel_and_hold();
  const std::filesystem::path path = profile_dir / kVaultFileName;
  try {
    with_lock([&](VaultContents& vault) {
      vault.path = path;
      remove_leftover_vault_temporary(path);
      vault.secrets.reset();
      vault.accounts.clear();
      vault.accepted_cloud_token.clear();
      try {
        vault.accounts = read_vault_file(path).accounts;
      } catch (const core::AppError&) {
        // An unreadable file is reported by the first operation that unlocks.
      }
    });
  } catch (const core::AppError&) {
    // Poisoned: nothing to point.
  }
}

void Vault::unlock() {
  with_lock([](VaultContents& vault) { vault_unlock(vault); });
}

std::string Vault::get(std::string_view name) {
  return with_lock([&](VaultContents& vault) {
    migrate_legacy_entry(vault, name);
    vault_unlock(vault);
    const auto found = vault.secrets->find(std::string(name));
    if (found == vault.secrets->end()) throw core::AppError::credential_missing();
    return found->second;
  });
}

void Vault::set(std::string_view name, std::string_view value) {
  with_lock([&](VaultContents& vault) {
    vault_unlock(vault);
    vault.secrets->insert_or_assign(std::string(name), std::string(value));
    vault_save(vault);
    // A legacy copy left behind would be read again by migrate_legacy_entry on a locked vault and
    // put over the new value.
    delete_legacy_credentials(vault, name);
  });
}

void Vault::set_many(const std::vector<std::pair<std::string, std::string>>& entries) {
  with_lock([&](VaultContents& vault) {
    vault_unlock(vault);
    // Changed on a copy, so a failed write leaves the loaded secrets as the
    // file still has them.
    Secrets changed = *vault.secrets;
    for (const auto& [name, value] : entries) changed.insert_or_assign(name, value);
    write_secrets(vault, changed);
    vault.secrets = std::move(changed);
    for (const auto& entry : entries) delete_legacy_credentials(vault, entry.first);
  });
}

void Vault::remove(std::string_view name) {
  with_lock([&](VaultContents& vault) {
    vault_unlock(vault);
    // Erasing an absent name changes nothing, yet the file is still rewritten and the legacy
    // copies are still removed; a copy left there could bring the entry back on a later get.
    vault.secrets->erase(std::string(name));
    vault_save(vault);
    delete_legacy_credentials(vault, name);
  });
}

std::unique_ptr<Vault> Vault::open_beside(const std::filesystem::path& profile_dir) {
  platform::CredentialStore* credentials = with_lock([](VaultContents& vault) {
    try {
      return &credentials_of(vault);
    } catch (const CredentialError& error) {
      // Translated so that a store that cannot be opened does not poison this vault.
      throw core::AppError::security(error.what());
    }
  });
  auto other = std::make_unique<Vault>(*credentials);
  other->set_location(profile_dir);
  return other;
}

bool Vault::has(std::string_view name) {
  try {
    return with_lock([&](VaultContents& vault) { return has_entry(vault, name); });
  } catch (const core::AppError&) {
    return false;  // poisoned
  }
}

void Vault::note_accepted_cloud_token(std::string_view access_token) {
  try {
    with_lock([&](VaultContents& vault) { vault.accepted_cloud_token = access_token; });
  } catch (const core::AppError&) {
    // Poisoned: the next operation checks its token again.
  }
}

bool Vault::is_accepted_cloud_token(std::string_view access_token) {
  try {
    return with_lock([&](VaultContents& vault) {
      // Empty stands for no noted token, so an empty argument must not match it.
      return !vault.accepted_cloud_token.empty() && vault.accepted_cloud_token == access_token;
    });
  } catch (const core::AppError&) {
    return false;
  }
}

std::optional<std::string> read_cloud_user_email(Vault& vault) {
  try {
    return vault.get("cloud-user-email");
  } catch (const core::AppError&) {
    return std::nullopt;
  }
}

void store_cloud_session(Vault& vault, std::string_view access_token, std::string_view refresh_token,
                         std::string_view user_id, std::string_view email) {
  // These are four separate saves, each rewriting the file: if the third throws, the file holds
  // both new tokens beside the earlier user id and email.
  vault.set("cloud-access-token", access_token);
  vault.set("cloud-refresh-token", refresh_token);
  vault.set("cloud-user-id", user_id);
  vault.set("cloud-user-email", email);
}

void clear_cloud_tokens(Vault& vault) {
  // The user id and email are not in this list and stay. The try is inside the loop, so one failed
  // removal does not stop the next.
  for (const std::string_view name : {"cloud-access-token", "cloud-refresh-token", "cloud-device-id"}) {
    try {
      vault.remove(name);
    } catch (const core::AppError&) {
      // Best effort: the session is being dropped anyway.
    }
  }
}

void record_last_sync_error(Vault& vault, std::optional<std::string_view> error) {
  if (error && !error->empty()) {
    // An error of 300 characters is stored as its first 240. A failure of this write reaches the
    // caller, unlike that of the removal below.
    vault.set("cloud-last-sync-error", core::first_characters(*error, kLastSyncErrorLength));
    return;
  }
  try {
    vault.remove("cloud-last-sync-error");
  } catch (const core::AppError&) {
    // A stale error text is harmless.
  }
}

}  // namespace quorvel::vault

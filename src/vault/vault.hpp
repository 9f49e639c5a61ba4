#pragma once
// The secrets vault: every secret of the program as a named text, held in
// memory in clear and on disk in one AES-256-GCM sealed file per profile
// ("secrets.vault"), under one master key kept in the credential store. The
// application state owns the one vault of a run and points it at the current
// profile; not for non-secret settings.
//
// Every operation is a blocking call that holds the vault's lock for its
// whole run (credential-store calls, encryption and file writes included) and
// takes no other lock of the program. Failures are core::AppError: Security
// with the vault's text, or CredentialMissing for an absent entry. An
// operation that ends abnormally (anything but an AppError) poisons the lock
// for the rest of the vault's life: later calls fail with "vault lock
// poisoned".

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault/token_renewals.hpp"

namespace quorvel::platform {
class CredentialStore;
}

namespace quorvel::vault {

inline constexpr std::string_view kVaultFileName = "secrets.vault";

// What a vault holds (location, entry names, secrets, master key); known only
// to the vault's implementation.
struct VaultContents;

// Removes what a write of the master key killed midway left in the user's
// credential store. For start-up, before any vault reads or creates the key.
// Never throws.
void remove_stale_master_key_temporaries();

class Vault {
 public:
  // A vault with no file yet, locked, over the user's credential store,
  // which is opened on first need.
  Vault();
  // The same over `credentials`, which must outlive the vault.
  explicit Vault(platform::CredentialStore& credentials);
  ~Vault();
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // Points the vault at "secrets.vault" in `profile_dir` and locks it: the
  // loaded secrets are dropped and the entry names are read from the file's
  // "accounts" (nothing is decrypted, the credential store is not touched).
  // Token work in flight is cancelled and awaited first, so none of it
  // writes into the new profile. The cached master key stays. Never fails;
  // a poisoned lock makes it do nothing.
  void set_location(const std::filesystem::path& profile_dir);

  // Unlocks the vault (reads or creates the master key, reads and decrypts
  // the file). Throws Security: "vault lock poisoned", "vault not
  // initialized", "read vault: {}", "parse vault: {}", "decrypt vault
  // failed", ... A failure leaves the vault locked and the file as it is.
  void unlock();

  // The value of entry `name`, moving a legacy credential of that name into
  // the vault first. Throws CredentialMissing when there is no such entry,
  // Security on a vault failure.
  std::string get(std::string_view name);

  // Stores `value` (possibly empty) under `name` and rewrites the file.
  // Throws Security; after a failed write the value stays changed in memory
  // and the old file stays on disk.
  void set(std::string_view name, std::string_view value);

  // Stores every (name, value) of `entries` (a later duplicate name wins)
  // with one rewrite of the file: all of them or, on failure, none, in
  // memory and on disk alike. Throws Security like `set`.
  void set_many(const std::vector<std::pair<std::string, std::string>>& entries);

  // Removes entry `name` (absent names are fine) and rewrites the file.
  // Throws Security.
  void remove(std::string_view name);

  // Whether entry `name` exists. While the vault is locked this answers from
  // the file's entry names without decrypting. Never throws: a poisoned lock
  // or a vault that cannot answer gives false.
  bool has(std::string_view name);

  // A second vault over this one's credential store (so the same master
  // key), pointed at `profile_dir`: another profile's secrets read without
  // re-pointing this vault under the tasks that use it. This vault must
  // outlive it. Throws Security like `unlock` when the credential store
  // cannot be opened.
  std::unique_ptr<Vault> open_beside(const std::filesystem::path& profile_dir);

  // Notes that the cloud accepted `access_token` during this run (a check
  // of it, or the refresh that issued it), so that later operations send
  // it without checking it first. In memory only, one token at a time, and
  // forgotten when the vault is pointed at another profile. Never throws; a
  // poisoned lock makes it do nothing.
  void note_accepted_cloud_token(std::string_view access_token);

  // Whether `access_token` is the one last noted. Never throws; a poisoned
  // lock gives false.
  bool is_accepted_cloud_token(std::string_view access_token);

  // The token work of this vault (renewals of the cloud session and of the
  // services' sign-ins): serialised per entry, cancelled and awaited by
  // `set_location` and by a profile switch that holds it from before its
  // first vault change (see token_renewals.hpp). Separate from the vault's
  // own lock, which every call above takes for itself during that work.
  TokenRenewals& token_renewals() { return token_renewals_; }

 private:
  // Runs `operation` on the contents under the lock.
  template <typename Operation>
  auto with_lock(Operation operation);

  std::mutex mutex_;  // guards poisoned_ and contents_
  bool poisoned_ = false;
  std::unique_ptr<VaultContents> contents_;
  TokenRenewals token_renewals_;
};

// The value of "cloud-user-email", or none on any failure.
std::optional<std::string> read_cloud_user_email(Vault& vault);

// Stores "cloud-access-token", "cloud-refresh-token", "cloud-user-id" and
// "cloud-user-email" in this order. Throws the first failure; entries written
// before it stay.
void store_cloud_session(Vault& vault, std::string_view access_token, std::string_view refresh_token,
                         std::string_view user_id, std::string_view email);

// Removes "cloud-access-token", "cloud-refresh-token" and "cloud-device-id";
// failures are dropped.
void clear_cloud_tokens(Vault& vault);

// A non-empty `error` is stored in "cloud-last-sync-error", cut to its first
// 240 characters (throws Security when the write fails); none or empty
// removes the entry, dropping a failure.
void record_last_sync_error(Vault& vault, std::optional<std::string_view> error);

}  // namespace quorvel::vault

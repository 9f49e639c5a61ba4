#pragma once
// The secrets vault: every secret of the program as a named text, held in
// memory in clear and on disk in one AES-256-GCM sealed file per profile
// ("secrets.vault"), under one master key kept in the credential store. One
// vault per process, behind one lock; not for non-secret settings.
//
// Every operation is a blocking call that holds the vault's lock for its
// whole run (credential-store calls, encryption and file writes included) and
// takes no other lock of the program. Failures are core::AppError: Security
// with the vault's text, or CredentialMissing for an absent entry. An
// operation that ends abnormally (anything but an AppError) poisons the lock
// for the rest of the process: later calls fail with "vault lock poisoned".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {
class CredentialStore;
}

namespace quorvel::vault {

inline constexpr std::string_view kVaultFileName = "secrets.vault";

// Points the vault at "secrets.vault" in `profile_dir` and locks it: the
// loaded secrets are dropped and the entry names are read from the file's
// "accounts" (nothing is decrypted, the credential store is not touched).
// The cached master key stays. Never fails; a poisoned lock makes it do
// nothing.
void vault_set_location(const std::filesystem::path& profile_dir);

// Takes the lock and unlocks the vault (reads or creates the master key,
// reads and decrypts the file). Throws Security: "vault lock poisoned",
// "vault not initialized", "read vault: {}", "parse vault: {}", "decrypt
// vault failed", ... A failure leaves the vault locked and the file as it is.
void unlock_vault_at_startup();

// The value of entry `name`, moving a legacy credential of that name into the
// vault first. Throws CredentialMissing when there is no such entry, Security
// on a vault failure.
std::string vault_get(std::string_view name);

// Stores `value` (possibly empty) under `name` and rewrites the file. Throws
// Security; after a failed write the value stays changed in memory and the
// old file stays on disk.
void vault_set(std::string_view name, std::string_view value);

// Removes entry `name` (absent names are fine) and rewrites the file. Throws
// Security.
void vault_delete(std::string_view name);

// Whether entry `name` exists. While the vault is locked this answers from the
// file's entry names without decrypting. Never throws: a poisoned lock or a
// vault that cannot answer gives false.
bool vault_has(std::string_view name);

// The value of "cloud-user-email", or none on any failure.
std::optional<std::string> read_cloud_user_email();

// Stores "cloud-access-token", "cloud-refresh-token", "cloud-user-id" and
// "cloud-user-email" in this order. Throws the first failure; entries written
// before it stay.
void store_cloud_session(std::string_view access_token, std::string_view refresh_token, std::string_view user_id,
                         std::string_view email);

// Removes "cloud-access-token", "cloud-refresh-token" and "cloud-device-id";
// failures are dropped.
void clear_cloud_tokens();

// A non-empty `error` is stored in "cloud-last-sync-error", cut to its first
// 240 characters (throws Security when the write fails); none or empty
// removes the entry, dropping a failure.
void record_last_sync_error(std::optional<std::string_view> error);

// Puts the process-wide vault back in its first state (no file, locked, no
// master key, not poisoned) over `credentials`, which must outlive its use.
void vault_reset_for_test(platform::CredentialStore& credentials);

}  // namespace quorvel::vault

#pragma once
// The credential store: small secret texts addressed by a service and an
// account, kept outside the application data folder. The vault's master key
// lives here, and so do the secrets of the older one-credential-per-secret
// layout. Not for bulk secrets: those belong in the vault.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::platform {

enum class CredentialErrorKind {
  kNotFound,         // no entry for this service and account
  kNoAccess,         // the storage cannot be reached at all
  kPlatformFailure,  // any other failure of the storage
  kBadEncoding,      // the entry exists but is not UTF-8 text
};

// A failed credential-store call. `what()` is the store's text:
// "No matching entry found in secure storage",
// "Couldn't access platform secure storage: {}",
// "Platform secure storage failure: {}" or "Data is not UTF-8 encoded".
class CredentialError : public std::runtime_error {
 public:
  CredentialError(CredentialErrorKind kind, std::string_view detail);
  CredentialErrorKind kind() const { return kind_; }

 private:
  CredentialErrorKind kind_;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The text stored for `service` and `account`. Throws CredentialError.
  virtual std::string read(std::string_view service, std::string_view account) = 0;
  // Stores `text`, replacing any entry there. Throws CredentialError.
  virtual void write(std::string_view service, std::string_view account, std::string_view text) = 0;
  // Removes the entry; kNotFound when there is none. Throws CredentialError.
  virtual void remove(std::string_view service, std::string_view account) = 0;
};

// Keeps each entry in its own 0600 file inside `folder` (made 0700 when it is
// created), named after "{account}.{service}" with every byte other than an
// ASCII letter, digit, ".", "-" or "_" written as "%XX". Writes replace the
// file atomically. Safe to call from several threads.
class FileCredentialStore : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path folder);
  std::string read(std::string_view service, std::string_view account) override;
  void write(std::string_view service, std::string_view account, std::string_view text) override;
  void remove(std::string_view service, std::string_view account) override;

 private:
  std::filesystem::path entry_path(std::string_view service, std::string_view account) const;
  std::filesystem::path folder_;
};

// Removes the temporary files that a write of the entry of `service` and
// `account` left in the current user's store when it was killed midway;
// every other file stays. For start-up, before anything writes that entry.
// Never throws.
void remove_stale_user_credential_temporaries(std::string_view service, std::string_view account);

// The current user's credential store: a FileCredentialStore in
// app_config_dir(). Throws CredentialError (kNoAccess) when no such folder
// can be named (HOME unset).
std::unique_ptr<CredentialStore> open_user_credential_store();

}  // namespace quorvel::platform

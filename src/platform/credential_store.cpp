/*
 * Stores each secret as a file of its own and reports failures as CredentialError. The service and
 * account are turned into an escaped file name, which reading, writing, removal and the start-up
 * clean-up all share, so they agree on the path. Nothing is cached; each call goes to the disk.
 * Reading and writing translate the std::system_error of the file helpers, while removal
 * translates errno.
 */
#include "platform/credential_store.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/private_folder.hpp"
#include "core/utf8_check.hpp"
#include "platform/known_folders.hpp"

namespace quorvel::platform {
namespace {

std::string credential_text(CredentialErrorKind kind, std::string_view detail) {
  switch (kind) {
    case CredentialErrorKind::kNotFound: return "No matching entry found in secure storage";
    case CredentialErrorKind::kNoAccess: return fmt::format("Couldn't access platform secure storage: {}", detail);
    case CredentialErrorKind::kPlatformFailure: return fmt::format("Platform secure storage failure: {}", detail);
    case CredentialErrorKind::kBadEncoding: return "Data is not UTF-8 encoded";
  }
  // Reached only with a value outside the enum.
  return std::string(detail);
}

// A missing file is a missing entry when reading or removing; permission
// refusals mean the storage itself is out of reach; anything else is a
// failure of the storage.
CredentialError error_from_errno(int code, bool missing_is_not_found = true) {
  // Writing passes false: a missing path there is no missing entry, so ENOENT falls through and
  // becomes kPlatformFailure with the system's message.
  if (code == ENOENT && missing_is_not_found) return CredentialError(CredentialErrorKind::kNotFound, {});
  const std::string detail = std::generic_category().message(code);
  if (code == EACCES || code == EPERM || code == EROFS) return CredentialError(CredentialErrorKind::kNoAccess, detail);
  return CredentialError(CredentialErrorKind::kPlatformFailure, detail);
}

void append_escaped(std::string& out, std::string_view part) {
  for (const char ch : part) {
    // Unsigned, so that bytes from 0x80 up format as two hex digits: "é" becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(ch);
    // "/" is not plain and becomes "%2F", which keeps a part from naming another folder. "%"
    // becomes "%25", so a literal "%2F" in a part is not taken for an escaped slash. The dot test
    // looks at the whole name built so far, not at the part.
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '_' || (byte == '.' && !out.empty());
    if (plain) {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
}

// A leading "." is escaped so that no name is hidden, "." or "..".
std::string entry_file_name(std::string_view service, std::string_view account) {
  std::string name;
  // The account goes first, so a dot at its start meets an empty name and is escaped: ".key" with
  // service "app" gives "%2Ekey.app". Changing the order or the escaping would orphan entries
  // already on disk.
  append_escaped(name, account);
  name.push_back('.');
  append_escaped(name, service);
  return name;
}

}  // namespace

CredentialError::CredentialError(CredentialErrorKind kind, std::string_view detail)
    : std::runtime_error(credential_text(kind, detail)), kind_(kind) {}

FileCredentialStore::FileCredentialStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileCredentialStore::entry_path(std::string_view service, std::string_view account) const {
  // Joining with an absolute path would discard folder_; the escaped name contains no "/", so the
  // result stays inside it.
  return folder_ / entry_file_name(service, account);
}

std::string FileCredentialStore::read(std::string_view service, std::string_view account) {
  std::optional<std::string> text;
  try {
    text = core::read_file_if_exists(entry_path(service, account));
  } catch (const std::system_error& error) {
    throw error_from_errno(error.code().value());
  }
  // A missing file arrives as an empty optional rather than an exception, so it is turned into
  // kNotFound here.
  if (!text) throw CredentialError(CredentialErrorKind::kNotFound, {});
  if (!core::is_valid_utf8(*text)) throw CredentialError(CredentialErrorKind::kBadEncoding, {});
  return *std::move(text);
}

void FileCredentialStore::write(std::string_view service, std::string_view account, std::string_view text) {
  try {
    // Must precede the write, since the constructor only stores the path and the folder may not
    // exist yet.
    core::create_private_folders(folder_);
    core::write_file_atomically(entry_path(service, account), text, core::FileAccess::kPrivate);
  } catch (const std::system_error& error) {
    throw error_from_errno(error.code().value(), false);
  }
}

void FileCredentialStore::remove(std::string_view service, std::string_view account) {
  // No check for existence comes first: unlink itself reports ENOENT, which becomes kNotFound. If
  // two callers remove the same entry, one succeeds and the other gets that error.
  if (::unlink(entry_path(service, account).c_str()) != 0) throw error_from_errno(errno);
}

void remove_stale_user_credential_temporaries(std::string_view service, std::string_view account) {
  try {
    // Built from the same name as the entry's own path, so the clean-up is tied to this one entry.
    core::remove_stale_temporaries(app_config_dir() / entry_file_name(service, account));
  } catch (const std::runtime_error&) {
    // No folder can be named, so no entry was ever written there.
  }
}

std::unique_ptr<CredentialStore> open_user_credential_store() {
  try {
    // This does not touch the folder, so a store opens even before its first entry is written.
    return std::make_unique<FileCredentialStore>(app_config_dir());
  } catch (const std::runtime_error& error) {
    // Callers then handle a single exception type, with the original text kept as the detail.
    throw CredentialError(CredentialErrorKind::kNoAccess, error.what());
  }
}

}  // namespace quorvel::platform

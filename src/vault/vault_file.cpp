/*
 * Reads the vault's JSON file and replaces it as a whole. A save writes the finished text to a
 * temporary file beside the target, flushes it and renames it into place, so a reader meets either
 * the old file or the new one. System and parse failures leave as AppError, with a prefix naming
 * the step.
 */
#include "vault/vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/private_folder.hpp"
#include "vault/vault.hpp"
#include "core/utf8_check.hpp"

namespace quorvel::vault {
namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

[[noreturn]] void fail_write(int code) { throw core::AppError::security("write vault: " + errno_text(code)); }

void write_flushed_private_file(const std::filesystem::path& path, std::string_view text) {
  // A temporary file left by an earlier failure may have any mode: start a
  // fresh one so the secret is never readable by others, not even briefly.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail_write(errno);
  // O_EXCL makes the open fail if the name has come back since the unlink, so the text goes only
  // into a file created here with mode 0600.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail_write(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may accept only part: if 4096 of 5000 bytes are taken, the next round sends the
    // remaining 904.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may change errno.
      const int saved = errno;
      ::close(fd);
      fail_write(saved);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the caller renames the file; otherwise a crash could leave the
  // vault's name on incomplete content.
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    fail_write(saved);
  }
  if (::close(fd) != 0) fail_write(errno);
}

}  // namespace

VaultFile read_vault_file(const std::filesystem::path& path) {
  struct stat metadata {};
  // The empty VaultFile makes open_secrets return no secrets, so a new profile unlocks without a
  // file.
  if (::stat(path.c_str(), &metadata) != 0) return VaultFile{};
  std::optional<std::string> text;
  try {
    text = core::read_file_if_exists(path);
  } catch (const std::system_error& error) {
    throw core::AppError::security("read vault: " + error.code().message());
  }
  if (!text) return VaultFile{};
  if (!core::is_valid_utf8(*text)) throw core::AppError::security("read vault: stream did not contain valid UTF-8");
  try {
    return core::read_json_text<VaultFile>(*text);
  } catch (const core::JsonReadError& error) {
    throw core::AppError::security(std::string("parse vault: ") + error.what());
  }
}

std::string vault_file_text(const VaultFile& file) {
  std::string out = "{\n  \"v\": " + std::to_string(file.v) + ",\n  \"accounts\": ";
  if (file.accounts.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t i = 0; i < file.accounts.size(); ++i) {
      // Names a and b give two lines indented by four blanks, with a comma after the first only.
      out += i == 0 ? "\n    " : ",\n    ";
      core::append_json_string(out, file.accounts[i]);
    }
    out += "\n  ]";
  }
  out += ",\n  \"nonce\": ";
  core::append_json_string(out, file.nonce);
  out += ",\n  \"ciphertext\": ";
  core::append_json_string(out, file.ciphertext);
  out += "\n}";
  return out;
}

std::filesystem::path vault_temporary_path(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  // Only the last extension is replaced, so secrets.vault becomes secrets.vault.tmp. Staying in
  // the same folder lets the rename work without crossing file systems.
  temporary.replace_extension("vault.tmp");
  return temporary;
}

bool is_vault_temporary_name(std::string_view name) {
  return name == vault_temporary_path(std::string(kVaultFileName)).filename().string();
}

void remove_leftover_vault_temporary(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(vault_temporary_path(path), ignored);
}

void replace_vault_file(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  try {
    core::create_private_folders(folder);
  } catch (const std::system_error& error) {
    throw core::AppError::security("create vault dir: " + error.code().message());
  }
  const std::filesystem::path temporary = vault_temporary_path(path);
  write_flushed_private_file(temporary, text);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    throw core::AppError::security("replace vault: " + errno_text(errno));
  }
  // Make the rename itself durable.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so a folder that cannot be opened does not fail the save.
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
}

}  // namespace quorvel::vault

/*
 * Resolves per-user folders from the XDG environment variables, with fixed places below HOME as
 * the fallback. The application's own folders append its identifier to the root, while the roaming
 * root is returned bare.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <stdexcept>

namespace quorvel::platform {
namespace {

std::filesystem::path xdg_root(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value != nullptr) {
    std::filesystem::path folder(value);
    // The XDG rules ignore relative values.
    if (folder.is_absolute()) return folder;
  }
  // HOME is read only on this path, so an absolute XDG value works without it. A variable set to
  // empty text also lands here.
  return home_dir() / fallback_below_home;
}

std::filesystem::path xdg_folder(const char* variable, const char* fallback_below_home) {
  return xdg_root(variable, fallback_below_home) / kAppIdentifier;
}

}  // namespace

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') throw std::runtime_error("HOME is not set");
  return home;
}

std::filesystem::path app_data_dir() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path app_config_dir() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path roaming_config_root() { return xdg_root("XDG_CONFIG_HOME", ".config"); }

}  // namespace quorvel::platform

/*
 * Creates missing folders from the top down: each call makes sure of the parent before making the
 * folder itself.
 */
#include "core/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quorvel::core {

void create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) create_private_folders(folder.parent_path());
  // EEXIST is accepted because another thread or process may create the folder after the check
  // above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "create " + folder.string());
  }
}

}  // namespace quorvel::core

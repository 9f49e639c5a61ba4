#pragma once
// Copying a folder tree, as the profile activation moves an older layout and
// the guest merge carries schema folders.

#include <filesystem>

namespace quorvel::account {

// Copies `source` into `target` (created with its parents), folders
// recursively and every other entry as a file replacing one of that name;
// files of `target` absent from `source` stay. Throws core::AppError Store
// "mkdir {}: {}", "read dir {}: {}", "copy {}: {}" or the system's bare text
// for an entry that cannot be read while listing; what was copied stays.
void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quorvel::account

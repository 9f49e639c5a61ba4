/*
 * Walks a folder depth first, making the target folder before its entries and throwing on the
 * first step that fails.
 */
#include "account/folder_copy.hpp"

#include <string>
#include <system_error>

#include "core/app_error.hpp"

namespace quorvel::account {

namespace fs = std::filesystem;

void copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) throw core::AppError::store("mkdir " + target.string() + ": " + error.message());
  fs::directory_iterator entries(source, error);
  if (error) throw core::AppError::store("read dir " + source.string() + ": " + error.message());
  // A failed step of the listing ends it and leaves `error` set.
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    // Only the last part of the entry's path is joined, so over two levels source/a/b.txt becomes
    // target/a/b.txt.
    const fs::path destination = target / entry.path().filename();
    std::error_code kind_error;
    // A link to a folder is not descended into, so one pointing back up the tree cannot make the
    // recursion endless.
    if (entry.is_directory(kind_error) && !entry.is_symlink(kind_error)) {
      copy_dir_recursive(entry.path(), destination);
      continue;
    }
    std::error_code copy_error;
    fs::copy_file(entry.path(), destination, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) throw core::AppError::store("copy " + entry.path().string() + ": " + copy_error.message());
  }
  // Without this check a listing cut short would pass as a full copy.
  if (error) throw core::AppError::store(error.message());
}

}  // namespace quorvel::account

/*
 * Only joins the fixed folder name to the profile path; creates nothing on disk.
 */
#include "import_files/file_databases_dir.hpp"

namespace quorvel::import_files {

std::filesystem::path file_databases_dir(const std::filesystem::path& profile_dir) {
  return profile_dir / "file-databases";
}

}  // namespace quorvel::import_files

#pragma once
// Where the SQLite files built from imported files live: the folder
// "file-databases" of a profile.

#include <filesystem>

namespace quorvel::import_files {

std::filesystem::path file_databases_dir(const std::filesystem::path& profile_dir);

}  // namespace quorvel::import_files

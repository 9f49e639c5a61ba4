#pragma once
// Where the SQLite files built from imported files live: the folder
// "file-databases" of the current profile.

#include <filesystem>

#include "app/app_state.hpp"

namespace quorvel::import_files {

std::filesystem::path file_databases_dir(const app::AppState& state);

}  // namespace quorvel::import_files

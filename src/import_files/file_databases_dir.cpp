#include "import_files/file_databases_dir.hpp"

namespace quorvel::import_files {

std::filesystem::path file_databases_dir(const app::AppState& state) {
  return state.store.current()->dir() / "file-databases";
}

}  // namespace quorvel::import_files

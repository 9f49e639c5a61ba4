#include "app/shipped_model.hpp"

#include <string>

#include "schema_index/model_cache.hpp"

namespace quorvel::app {

std::optional<std::filesystem::path> resource_dir() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable.parent_path() / "resources";
}

void record_shipped_model_dir(const std::optional<std::filesystem::path>& resources) {
  std::optional<std::filesystem::path> found;
  if (resources) {
    const std::filesystem::path folder = *resources / "embeddings" / std::string(schema_index::kModelFolderName);
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / schema_index::kModelFileInFolder, error)) found = folder;
  }
  schema_index::set_resource_model_dir(std::move(found));
}

}  // namespace quorvel::app

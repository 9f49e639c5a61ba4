/*
 * Locates the shipped model by reading the running executable's path, then probing the folder
 * beneath its resources; file system errors yield none instead of exceptions.
 */
#include "app/shipped_model.hpp"

#include <string>

#include "schema_index/model_cache.hpp"

namespace quorvel::app {

std::optional<std::filesystem::path> resource_dir() {
  std::error_code error;
  // Linux resolves this link per process, so the working directory doesn't matter: /opt/q/app
  // gives /opt/q/resources.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable.parent_path() / "resources";
}

std::optional<std::filesystem::path> find_shipped_model_dir(const std::optional<std::filesystem::path>& resources) {
  if (!resources) return std::nullopt;
  const std::filesystem::path folder = *resources / "embeddings" / std::string(schema_index::kModelFolderName);
  std::error_code error;
  // The error needs no check: a failed lookup also returns false.
  if (!std::filesystem::is_regular_file(folder / schema_index::kModelFileInFolder, error)) return std::nullopt;
  return folder;
}

}  // namespace quorvel::app

#include "app/shipped_model.hpp"

#include <mutex>

namespace quorvel::app {
namespace {

std::mutex& model_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::filesystem::path>& model_dir() {
  static std::optional<std::filesystem::path> dir;  // guarded by model_mutex()
  return dir;
}

}  // namespace

std::optional<std::filesystem::path> resource_dir() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable.parent_path() / "resources";
}

void record_shipped_model_dir(const std::optional<std::filesystem::path>& resources) {
  std::optional<std::filesystem::path> found;
  if (resources) {
    const std::filesystem::path folder = *resources / kShippedModelFolder;
    std::error_code error;
    if (std::filesystem::exists(folder / kShippedModelFile, error)) found = folder;
  }
  std::lock_guard lock(model_mutex());
  model_dir() = std::move(found);
}

std::optional<std::filesystem::path> shipped_model_dir() {
  std::lock_guard lock(model_mutex());
  return model_dir();
}

}  // namespace quorvel::app

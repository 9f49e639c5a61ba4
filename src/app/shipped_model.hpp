#pragma once
// Where the embedding model shipped among the application's resources lies:
// resolved once by setup and recorded for the model cache preparation
// (schema_index/model_cache.hpp), which copies it into each profile.

#include <filesystem>
#include <optional>

namespace quorvel::app {

// The application's resource folder: "resources" beside the executable.
// None when the executable's own path cannot be read.
std::optional<std::filesystem::path> resource_dir();

// Records the model folder under `resources` when its model file is a
// regular file there, none otherwise; the value held before is replaced
// either way.
void record_shipped_model_dir(const std::optional<std::filesystem::path>& resources);

}  // namespace quorvel::app

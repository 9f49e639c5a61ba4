#pragma once
// Where the embedding model shipped among the application's resources lies:
// resolved once by setup and kept in the schema index state, whose model
// cache preparation (schema_index/model_cache.hpp) copies it into each
// profile.

#include <filesystem>
#include <optional>

namespace quorvel::app {

// The application's resource folder: "resources" beside the executable.
// None when the executable's own path cannot be read.
std::optional<std::filesystem::path> resource_dir();

// The model folder under `resources` when its model file is a regular file
// there, none otherwise.
std::optional<std::filesystem::path> find_shipped_model_dir(const std::optional<std::filesystem::path>& resources);

}  // namespace quorvel::app

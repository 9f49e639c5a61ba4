#pragma once
// Where the embedding model shipped among the application's resources lies,
// recorded once by setup and read by the model cache preparation.

#include <filesystem>
#include <optional>

namespace quorvel::app {

inline constexpr const char* kShippedModelFolder = "embeddings/models--nomic-ai--nomic-embed-text-v1.5";
inline constexpr const char* kShippedModelFile =
    "snapshots/e9b6763023c676ca8431644204f50c2b100d9aab/onnx/model_quantized.onnx";

// The application's resource folder: "resources" beside the executable.
// None when the executable's own path cannot be read.
std::optional<std::filesystem::path> resource_dir();

// Records the model folder under `resources` when it holds the model file,
// none otherwise; the value held before is replaced either way.
void record_shipped_model_dir(const std::optional<std::filesystem::path>& resources);

// The recorded model folder, or none.
std::optional<std::filesystem::path> shipped_model_dir();

}  // namespace quorvel::app

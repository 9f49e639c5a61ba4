#pragma once
// Where a model's files lie in a Hugging Face hub cache folder:
// <cache>/<model folder>/refs/main names the revision, whose files are under
// <cache>/<model folder>/snapshots/<revision>/.

#include <filesystem>
#include <string>

#include "embeddings/outcome.hpp"

namespace quorvel::embeddings {

// The snapshot folder of the revision that refs/main names. Fails when the
// model folder or refs/main is missing or unreadable, or when refs/main holds
// anything but one folder name (so the file cannot lead outside the model
// folder), or the snapshot folder does not exist.
Outcome<std::filesystem::path> find_snapshot_dir(const std::filesystem::path& cache_dir,
                                                  const std::string& model_folder);

}  // namespace quorvel::embeddings

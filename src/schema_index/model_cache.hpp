#pragma once
// The embedding model's cache folder in each profile ("<profile>/models"),
// filled from the copy shipped among the application's resources, which the
// schema index state names (`SchemaIndexState::shipped_model_dir`). A
// preparation copies it into a temporary sibling and renames that into
// place, under the state's lock for the cache folder, so two preparations of
// one cache never interleave and a loader never sees half a copy. Loading
// the model is local_embedder.hpp's job.

#include <filesystem>
#include <string_view>

#include "schema_index/schema_index_state.hpp"

namespace quorvel::schema_index {

// The model folder, in the hub cache layout, and its model file inside it.
inline constexpr std::string_view kModelFolderName = "models--nomic-ai--nomic-embed-text-v1.5";
inline constexpr std::string_view kModelFileInFolder =
    "snapshots/e9b6763023c676ca8431644204f50c2b100d9aab/onnx/model_quantized.onnx";
// The cache folder's name inside a profile folder.
inline constexpr std::string_view kModelCacheFolderName = "models";

// "<profile_dir>/models".
std::filesystem::path model_cache_dir(const std::filesystem::path& profile_dir);

// True when the model file exists below `cache_dir` as a regular file
// (links followed; anything unreadable counts as absent).
bool model_files_present(const std::filesystem::path& cache_dir);

// Copies the tree under `source` into `target`, creating folders and
// replacing files; a link to a file is copied as the file it names, a link
// to a folder fails the copy.
// Throws core::AppError (Store) with the system's text; what was copied
// before a failure stays.
void copy_model_dir(const std::filesystem::path& source, const std::filesystem::path& target);

// Fills `cache_dir` from the state's shipped model unless the model file is
// already there. True when this call put the model in place; false when
// nothing was copied (cache complete, no shipped model, or the shipped copy
// lacks the model file). Holds the cache folder's lock throughout. Throws
// core::AppError (Store) when copying or the final rename fails; a failed
// copy leaves the cache as it was and nothing of the copy behind.
bool prepare_model_cache(SchemaIndexState& state, const std::filesystem::path& cache_dir);

// The detached start-up and sign-in job: prepares "<profile_dir>/models"
// and drops every outcome. Never throws. Run it on the blocking pool; the
// caller keeps `state` alive until it returns.
void prepare_model_cache_task(SchemaIndexState& state, const std::filesystem::path& profile_dir) noexcept;

}  // namespace quorvel::schema_index

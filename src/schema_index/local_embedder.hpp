#pragma once
// The local embedding model in the model slot of a schema index state
// (schema_index_state.hpp): loading it once from a profile's model cache,
// and turning document texts into vectors four at a time. Blocking calls:
// run them on the blocking pool. The model cache itself is model_cache.hpp's.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "schema_index/index_jobs.hpp"

namespace quorvel::schema_index {

// What every document text is given before it is embedded.
inline constexpr std::string_view kDocumentPrefix = "search_document: ";
// Texts per runner call (and per hold of the slot's mutex).
inline constexpr std::size_t kEmbedChunkSize = 4;

// Loads the model from the hub layout under `cache_dir` through the runner
// (at most 512 tokens per text, CPU). Throws std::exception whose text is
// the runner's message; never fills the slot.
std::unique_ptr<EmbeddingModel> load_embedding_model(const std::filesystem::path& cache_dir);

// Fills the state's slot unless it holds a model: creates `cache_dir`,
// prepares it (model_cache.hpp, outcome ignored), loads without holding the
// slot's mutex, and keeps the first model stored when two loads race.
// Throws core::AppError (Store): the system's text when the folder cannot
// be made, "Failed to load embedding model: {runner's text}" with the slot
// left empty.
void ensure_embedder_loaded(SchemaIndexState& state, const std::filesystem::path& cache_dir);

// One vector per text, in order, each text embedded as
// "search_document: {text}", in runner calls of four. No texts: no load.
// Throws core::AppError (Store): the loader's errors, "Embedding model not
// initialized", "Embedding failed: {runner's text}"; no partial result.
std::vector<std::vector<float>> embed_documents(SchemaIndexState& state, const std::filesystem::path& cache_dir,
                                                const std::vector<std::string>& texts);

}  // namespace quorvel::schema_index

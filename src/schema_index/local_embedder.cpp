/*
 * Loads the embedding model on demand into the state's shared slot and turns texts into vectors
 * through it. `embed_documents` works in chunks, and for each one it makes sure the model is
 * loaded, then takes the slot's mutex just for the runner call. Other users of the slot can
 * therefore get in between chunks. Runner failures are rethrown as Store errors with a fixed
 * opening.
 */
#include "schema_index/local_embedder.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/app_error.hpp"
#include "schema_index/model_cache.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;

std::string prefixed(const std::string& text) {
  std::string input;
  input.reserve(kDocumentPrefix.size() + text.size());
  input.append(kDocumentPrefix).append(text);
  return input;
}

}  // namespace

void ensure_embedder_loaded(SchemaIndexState& state, const fs::path& cache_dir) {
  if (embedder_is_loaded(state)) return;
  std::error_code error;
  fs::create_directories(cache_dir, error);
  if (error) throw core::AppError::store(error.message());
  try {
    prepare_model_cache(state, cache_dir);
  } catch (const core::AppError&) {
    // Loading goes on with what the cache holds; a missing model is reported
    // by the load itself.
  }
  // Declared before the guard on purpose: locals are destroyed in reverse order, so a losing copy
  // is freed only once the guard is gone.
  std::unique_ptr<EmbeddingModel> loaded;
  try {
    loaded = load_embedding_model(cache_dir);
  } catch (const std::exception& failure) {
    throw core::AppError::store(std::string("Failed to load embedding model: ") + failure.what());
  }
  if (!loaded) throw core::AppError::store("Failed to load embedding model: the runner returned no model");
  EmbedderGuard guard = lock_embedder(state);
  // Two first callers may both have loaded; the first stored wins and the
  // other copy is dropped, after the mutex is released.
  if (!guard.slot.model) guard.slot.model = std::move(loaded);
}

std::vector<std::vector<float>> embed_documents(SchemaIndexState& state, const fs::path& cache_dir,
                                                const std::vector<std::string>& texts) {
  std::vector<std::vector<float>> vectors;
  vectors.reserve(texts.size());
  for (std::size_t start = 0; start < texts.size(); start += kEmbedChunkSize) {
    // Repeated for each chunk because the mutex is free in between; when the slot is already
    // filled this returns at once.
    ensure_embedder_loaded(state, cache_dir);
    std::vector<std::string> inputs;
    // The `min` cuts the last chunk short: ten texts give chunks starting at 0, 4 and 8, the last
    // covering only 8 and 9.
    for (std::size_t i = start; i < std::min(texts.size(), start + kEmbedChunkSize); ++i) {
      inputs.push_back(prefixed(texts[i]));
    }
    std::vector<std::vector<float>> chunk;
    {
      EmbedderGuard guard = lock_embedder(state);
      if (!guard.slot.model) throw core::AppError::store("Embedding model not initialized");
      try {
        chunk = guard.slot.model->embed(inputs);
      } catch (const std::exception& failure) {
        throw core::AppError::store(std::string("Embedding failed: ") + failure.what());
      }
    }
    // Results are matched to texts by position alone, so one missing vector would shift all later
    // ones onto the wrong text.
    if (chunk.size() != inputs.size()) {
      throw core::AppError::store("Embedding failed: the runner returned " + std::to_string(chunk.size()) +
                                  " vectors for " + std::to_string(inputs.size()) + " texts");
    }
    for (std::vector<float>& vector : chunk) vectors.push_back(std::move(vector));
  }
  return vectors;
}

}  // namespace quorvel::schema_index

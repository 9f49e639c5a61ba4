// The embedding model of the slot, run by the text-embedding runner. The
// runner reports failures as text; they become exceptions here, on our side
// of the C library, and the loader and embed_documents turn those into
// their Store errors.

#include <stdexcept>

#include "embeddings/text_embedding_runner.hpp"
#include "schema_index/local_embedder.hpp"
#include "schema_index/model_cache.hpp"

namespace quorvel::schema_index {
namespace {

class RunnerModel final : public EmbeddingModel {
 public:
  explicit RunnerModel(embeddings::TextEmbeddingRunner runner) : runner_(std::move(runner)) {}

  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) override {
    embeddings::Outcome<embeddings::Embeddings> vectors = runner_.embed(texts);
    if (!vectors.ok()) throw std::runtime_error(vectors.error());
    return std::move(vectors.value());
  }

 private:
  embeddings::TextEmbeddingRunner runner_;
};

}  // namespace

std::unique_ptr<EmbeddingModel> load_embedding_model(const std::filesystem::path& cache_dir) {
  embeddings::RunnerSettings settings;
  settings.cache_dir = cache_dir;
  settings.model_folder = std::string(kModelFolderName);
  // The runner reads the model file relative to the snapshot folder.
  settings.model_file = "onnx/model_quantized.onnx";
  settings.max_length = 512;
  embeddings::Outcome<embeddings::TextEmbeddingRunner> loaded = embeddings::TextEmbeddingRunner::load(settings);
  if (!loaded.ok()) throw std::runtime_error(loaded.error());
  return std::make_unique<RunnerModel>(std::move(loaded.value()));
}

}  // namespace quorvel::schema_index

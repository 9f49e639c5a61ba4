#pragma once
// The text-embedding runner: a BERT WordPiece tokenizer and an ONNX Runtime
// session over one model in a Hugging Face hub cache folder. It turns texts
// into one mean-pooled, L2-normalised vector each. It does not copy models
// into the cache, add task prefixes ("search_document: ") or keep the
// process-wide model slot; its callers do.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "embeddings/outcome.hpp"

namespace quorvel::embeddings {

// Where the model lies and how to run it. The model is found in the hub
// layout:
//   <cache_dir>/<model_folder>/refs/main              the revision, as text
//   <cache_dir>/<model_folder>/snapshots/<rev>/<model_file>
//   <cache_dir>/<model_folder>/snapshots/<rev>/tokenizer.json
// The intra-op threads a runner starts unless told: the cores this process
// may run on (its affinity, which a container or taskset narrows), at most
// four.
int default_intra_op_threads();

struct RunnerSettings {
  std::filesystem::path cache_dir{};
  std::string model_folder = "models--nomic-ai--nomic-embed-text-v1.5";
  std::string model_file = "onnx/model_quantized.onnx";  // relative to the snapshot folder
  // Longest token sequence, [CLS] and [SEP] included; longer texts are cut.
  std::size_t max_length = 512;
  // ONNX Runtime's thread pools; 0 intra-op threads means
  // default_intra_op_threads().
  int intra_op_threads = 0;
  int inter_op_threads = 1;
  // The ONNX Runtime library; none means "libonnxruntime.so.1" beside the
  // running executable (the build puts it there).
  std::optional<std::filesystem::path> library_path{};
};

// Vectors in input order, one per text, all of the model's output width.
using Embeddings = std::vector<std::vector<float>>;

// One loaded model: tokenizer plus session. Move-only. Loading takes
// seconds; embedding may run from several threads at once (ONNX Runtime's
// Run is thread-safe and each call has its own buffers).
class TextEmbeddingRunner {
 public:
  // Loads the library (once per process: it is never unloaded), the
  // tokenizer and the model. Fails, with a text that names the missing or
  // unreadable file or the refused tokenizer component, when the library,
  // refs/main, the model file or tokenizer.json is missing or cannot be
  // used. Callers put their own context in front ("Failed to load
  // embedding model: {}"). Never throws.
  static Outcome<TextEmbeddingRunner> load(const RunnerSettings& settings);

  // One vector per text, in order: the texts run as one batch, padded to
  // the longest. An empty list gives an empty list. Fails with ONNX
  // Runtime's message when the run fails. Never throws (allocation failure
  // aside).
  Outcome<Embeddings> embed(const std::vector<std::string>& texts) const;

  TextEmbeddingRunner(TextEmbeddingRunner&&) noexcept;
  TextEmbeddingRunner& operator=(TextEmbeddingRunner&&) noexcept;
  ~TextEmbeddingRunner();

 private:
  struct Loaded;
  explicit TextEmbeddingRunner(std::unique_ptr<Loaded> loaded);
  std::unique_ptr<Loaded> loaded_;
};

}  // namespace quorvel::embeddings

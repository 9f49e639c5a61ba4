// The text-embedding runner on a generated BERT-sized model (4 layers, width
// 384, vocabulary 30,522, random weights; tests/embeddings/
// make_embedding_model.py bert) beside a raw ONNX Runtime C API session on the
// same model file with the same session settings, fed the same batches of four
// texts already tokenised. The runner's figure includes tokenising and pooling;
// the goal is at least 0.9 of the raw session's embeddings per second. Also the
// runner's load time (tokenizer.json and session; the library is loaded once
// per process, before the first measured load).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "embeddings/onnx_runtime_library.hpp"
#include "embeddings/text_embedding_runner.hpp"
#include "embeddings/bert_tokenizer.hpp"

namespace {

using namespace quorvel;

// A model folder of this run's own, removed at exit.
struct GeneratedModel {
  GeneratedModel() {
    const std::string command = "/usr/bin/python3 " QUORVEL_SOURCE_DIR
                                "/tests/embeddings/make_embedding_model.py bert '" + dir.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not generate the benchmark model");
  }
  ~GeneratedModel() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quorvel-embedding-bench-" + std::to_string(getpid()));
};

// QUORVEL_BENCH_MODEL_DIR names a model folder made beforehand, so that
// bench/embedding_pairs.sh can run each side in processes of its own on one
// model; without it the run makes its own.
const std::filesystem::path& model_cache() {
  if (const char* given = std::getenv("QUORVEL_BENCH_MODEL_DIR"); given != nullptr && *given != '\0') {
    static const std::filesystem::path dir = given;
    return dir;
  }
  static const GeneratedModel model;
  return model.dir;
}

const std::filesystem::path kSnapshot =
    "models--nomic-ai--nomic-embed-text-v1.5/snapshots/e9b6763023c676ca8431644204f50c2b100d9aab";

embeddings::RunnerSettings settings() { return embeddings::RunnerSettings{.cache_dir = model_cache()}; }

// Table documents of the length the schema index embeds (60 to 120 words).
std::vector<std::vector<std::string>> batches_of_four() {
  std::vector<std::vector<std::string>> batches;
  for (int b = 0; b < 16; ++b) {
    std::vector<std::string> batch;
    for (int t = 0; t < 4; ++t) {
      const int n = b * 4 + t;
      std::string text = "search_document: Table public.orders_" + std::to_string(n) + " (" +
                         std::to_string(20 + n) + " columns). Columns:";
      for (int c = 0; c < 10 + n % 12; ++c) {
        text += " customer_id" + std::to_string(c) + " integer references public.customer(id), total amount,";
      }
      batch.push_back(std::move(text));
    }
    batches.push_back(std::move(batch));
  }
  return batches;
}

void BM_RunnerEmbed(benchmark::State& state) {
  auto runner = embeddings::TextEmbeddingRunner::load(settings());
  if (!runner.ok()) return state.SkipWithError(runner.error().c_str());
  const auto batches = batches_of_four();
  std::size_t next = 0;
  for (auto _ : state) {
    auto vectors = runner.value().embed(batches[next++ % batches.size()]);
    if (!vectors.ok()) return state.SkipWithError(vectors.error().c_str());
    benchmark::DoNotOptimize(vectors.value().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_RunnerEmbed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The same model run through the C API with nothing around it: tensors over
// the pre-tokenised batch, Run, release.
void BM_RawSessionRun(benchmark::State& state) {
  auto runtime = embeddings::load_onnx_runtime(embeddings::default_onnx_runtime_library());
  if (!runtime.ok()) return state.SkipWithError(runtime.error().c_str());
  const OrtApi& api = *runtime.value().api;
  const auto check = [&](OrtStatus* status) {
    const std::string error = embeddings::take_status_message(api, status);
    if (!error.empty()) throw std::runtime_error(error);
  };
  OrtSessionOptions* options = nullptr;
  check(api.CreateSessionOptions(&options));
  check(api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
  check(api.SetIntraOpNumThreads(options, embeddings::default_intra_op_threads()));
  check(api.SetInterOpNumThreads(options, 1));
  OrtSession* session = nullptr;
  const std::filesystem::path model = model_cache() / kSnapshot / "onnx/model_quantized.onnx";
  check(api.CreateSession(runtime.value().env, model.c_str(), options, &session));
  OrtMemoryInfo* memory = nullptr;
  check(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));

  auto tokenizer = embeddings::BertTokenizer::load(model_cache() / kSnapshot / "tokenizer.json", 512);
  if (!tokenizer.ok()) return state.SkipWithError(tokenizer.error().c_str());
  std::vector<embeddings::TokenBatch> batches;
  for (const auto& texts : batches_of_four()) batches.push_back(tokenizer.value().encode_batch(texts));

  const std::array<const char*, 3> input_names{"input_ids", "attention_mask", "token_type_ids"};
  const char* output_name = "last_hidden_state";
  std::size_t next = 0;
  for (auto _ : state) {
    embeddings::TokenBatch& batch = batches[next++ % batches.size()];
    const std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(batch.rows),
                                            static_cast<std::int64_t>(batch.columns)};
    std::array<OrtValue*, 3> inputs{};
    std::array<std::vector<std::int64_t>*, 3> data{&batch.input_ids, &batch.attention_mask, &batch.token_type_ids};
    for (std::size_t i = 0; i < 3; ++i) {
      check(api.CreateTensorWithDataAsOrtValue(memory, data[i]->data(), data[i]->size() * sizeof(std::int64_t),
                                               shape.data(), 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[i]));
    }
    OrtValue* output = nullptr;
    check(api.Run(session, nullptr, input_names.data(), inputs.data(), 3, &output_name, 1, &output));
    benchmark::DoNotOptimize(output);
    api.ReleaseValue(output);
    for (OrtValue* input : inputs) api.ReleaseValue(input);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4);
  api.ReleaseMemoryInfo(memory);
  api.ReleaseSession(session);
  api.ReleaseSessionOptions(options);
}
BENCHMARK(BM_RawSessionRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_RunnerLoad(benchmark::State& state) {
  // The library and environment, once per process, outside the measure.
  if (auto warm = embeddings::TextEmbeddingRunner::load(settings()); !warm.ok()) {
    return state.SkipWithError(warm.error().c_str());
  }
  for (auto _ : state) {
    auto runner = embeddings::TextEmbeddingRunner::load(settings());
    benchmark::DoNotOptimize(runner.ok());
  }
}
BENCHMARK(BM_RunnerLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

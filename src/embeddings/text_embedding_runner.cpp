/*
 * Turns a list of texts into vectors by running one tokenized batch through an ONNX Runtime
 * session. load() does the work that can be refused up front: it opens the runtime, finds the
 * snapshot, reads the tokenizer, creates the session and records which batch array feeds which
 * model input. embed() relies on that state: it encodes the texts, wraps the batch's arrays as
 * tensors, runs the session, checks the output's type and shape and hands it to the pooling. The C
 * API reports errors as status objects, which take_status_message turns into text and releases.
 */
#include "embeddings/text_embedding_runner.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "embeddings/hub_layout.hpp"
#include "embeddings/onnx_runtime_library.hpp"
#include "embeddings/pooling.hpp"
#include "embeddings/bert_tokenizer.hpp"

namespace quorvel::embeddings {
namespace {

// The inputs a BERT-family model takes, each fed from one part of a batch.
enum class InputKind { kInputIds, kAttentionMask, kTokenTypeIds };

// Matched exactly against the model's own input names; load() refuses a model with an input that
// is not listed here.
constexpr std::array<std::pair<std::string_view, InputKind>, 3> kInputNames{{
    {"input_ids", InputKind::kInputIds},
    {"attention_mask", InputKind::kAttentionMask},
    {"token_type_ids", InputKind::kTokenTypeIds},
}};

// Lets unique_ptr own a handle of the C API. The release function is an entry of the OrtApi table,
// so it is chosen at compile time as a pointer to member and called through the table at run time.
template <typename T, void (*OrtApi::*Release)(T*)>
struct OrtDeleter {
  // Must be set before the pointer owns a handle, since the release function is reached through
  // it.
  const OrtApi* api = nullptr;
  void operator()(T* object) const {
    if (object != nullptr) (api->*Release)(object);
  }
};
using SessionPtr = std::unique_ptr<OrtSession, OrtDeleter<OrtSession, &OrtApi::ReleaseSession>>;
using SessionOptionsPtr =
    std::unique_ptr<OrtSessionOptions, OrtDeleter<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>>;
using MemoryInfoPtr = std::unique_ptr<OrtMemoryInfo, OrtDeleter<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo>>;
using ValuePtr = std::unique_ptr<OrtValue, OrtDeleter<OrtValue, &OrtApi::ReleaseValue>>;
using TypeInfoPtr = std::unique_ptr<OrtTensorTypeAndShapeInfo,
                                    OrtDeleter<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo>>;

// The session's name at `index` of its inputs or outputs.
template <typename GetName>
Outcome<std::string> session_name(const OrtApi& api, GetName get_name, std::size_t index) {
  // The library's shared default allocator; it is not ours to release.
  OrtAllocator* allocator = nullptr;
  std::string error = take_status_message(api, api.GetAllocatorWithDefaultOptions(&allocator));
  char* name = nullptr;
  // Runs only when the allocator was obtained, so the first error is the one reported.
  if (error.empty()) error = take_status_message(api, get_name(index, allocator, &name));
  if (!error.empty()) return Outcome<std::string>::failure(error);
  // `name` is memory from the allocator, so it is copied before it is given back on the next line.
  std::string copy(name);
  // The message is dropped on purpose of the result: a failed free does not invalidate the copy,
  // but its status still has to be released.
  take_status_message(api, api.AllocatorFree(allocator, name));
  return Outcome<std::string>::success(std::move(copy));
}

}  // namespace

// Not all the machine's cores: threads beyond the allowed ones only take
// turns on the same cores, and ONNX Runtime's spinning workers then starve
// the threads that wait for their result.
int default_intra_op_threads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Process id 0 means the calling thread. If the affinity cannot be read, the machine's thread
  // count stands in for it.
  const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound: 0 gives
  // 1 thread, 2 give 2 and 16 give 4.
  return std::clamp(cores, 1, 4);
}

// What load() prepares and embed() uses. `input_names` and `input_kinds` are parallel: entry i of
// both belongs to the model's input i. Being defined here, it keeps the ONNX Runtime types out of
// the header.
struct TextEmbeddingRunner::Loaded {
  const OrtApi* api = nullptr;
  BertTokenizer tokenizer;
  SessionPtr session;
  MemoryInfoPtr memory_info;
  std::vector<std::string> input_names{};
  std::vector<InputKind> input_kinds{};
  std::string output_name{};
};

TextEmbeddingRunner::TextEmbeddingRunner(std::unique_ptr<Loaded> loaded) : loaded_(std::move(loaded)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Loaded to
// destroy it. A moved-from runner has no Loaded and must not be asked to embed.
TextEmbeddingRunner::TextEmbeddingRunner(TextEmbeddingRunner&&) noexcept = default;
TextEmbeddingRunner& TextEmbeddingRunner::operator=(TextEmbeddingRunner&&) noexcept = default;
TextEmbeddingRunner::~TextEmbeddingRunner() = default;

Outcome<TextEmbeddingRunner> TextEmbeddingRunner::load(const RunnerSettings& settings) {
  using Result = Outcome<TextEmbeddingRunner>;
  const std::filesystem::path library = settings.library_path.value_or(default_onnx_runtime_library());
  std::error_code error;
  // The overload with an error_code does not throw for a path that cannot be examined; such a path
  // counts as not found.
  if (!std::filesystem::is_regular_file(library, error)) {
    return Result::failure("ONNX Runtime library " + library.string() + " not found");
  }
  auto runtime = load_onnx_runtime(library);
  if (!runtime.ok()) return Result::failure(runtime.error());
  // The table belongs to the library, which stays loaded, so its address can be kept in Loaded and
  // in the deleters after `runtime` is gone.
  const OrtApi& api = *runtime.value().api;

  auto snapshot = find_snapshot_dir(settings.cache_dir, settings.model_folder);
  if (!snapshot.ok()) return Result::failure(snapshot.error());
  const std::filesystem::path model_path = snapshot.value() / settings.model_file;
  if (!std::filesystem::is_regular_file(model_path, error)) {
    return Result::failure("model file " + model_path.string() + " not found");
  }
  auto tokenizer = BertTokenizer::load(snapshot.value() / "tokenizer.json", settings.max_length);
  if (!tokenizer.ok()) return Result::failure(tokenizer.error());

  // Gives nullopt for success, otherwise the step and the message, as in "memory info: ...". The
  // status is released in both cases.
  const auto fail = [&](std::string_view step, OrtStatus* status) -> std::optional<std::string> {
    std::string message = take_status_message(api, status);
    if (message.empty()) return std::nullopt;
    return std::string(step) + ": " + message;
  };
  OrtSessionOptions* raw_options = nullptr;
  if (auto failed = fail("session options", api.CreateSessionOptions(&raw_options))) return Result::failure(*failed);
  // Owns the options from here on, so the early returns below release them. The session does not
  // need them once it is created.
  const SessionOptionsPtr options(raw_options, {&api});
  const int intra = settings.intra_op_threads > 0 ? settings.intra_op_threads : default_intra_op_threads();
  if (auto failed = fail("session options", api.SetSessionGraphOptimizationLevel(raw_options, ORT_ENABLE_ALL)))
    return Result::failure(*failed);
  if (auto failed = fail("session options", api.SetIntraOpNumThreads(raw_options, intra)))
    return Result::failure(*failed);
  // ONNX Runtime reads 0 as a request to choose the count itself, so 0 and negative settings
  // become 1.
  const int inter = std::max(settings.inter_op_threads, 1);
  if (auto failed = fail("session options", api.SetInterOpNumThreads(raw_options, inter)))
    return Result::failure(*failed);

  OrtSession* raw_session = nullptr;
  if (auto failed = fail("model " + model_path.string(),
                         api.CreateSession(runtime.value().env, model_path.c_str(), raw_options, &raw_session)))
    return Result::failure(*failed);
  // Takes over `raw_session` at once, so a failure further down releases it. `memory_info` starts
  // null but already carries the table in its deleter, because the later reset() replaces only the
  // pointer.
  auto loaded = std::make_unique<Loaded>(Loaded{
      .api = &api,
      .tokenizer = std::move(tokenizer.value()),
      .session = SessionPtr(raw_session, {&api}),
      .memory_info = MemoryInfoPtr(nullptr, {&api}),
  });

  OrtMemoryInfo* raw_memory = nullptr;
  // Describes plain CPU memory; embed() passes it along to say where the batch's arrays lie.
  if (auto failed = fail("memory info", api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory)))
    return Result::failure(*failed);
  loaded->memory_info.reset(raw_memory);

  // The inputs are taken by name from the model, so a model without
  // token_type_ids (or with them in another order) runs as well.
  std::size_t input_count = 0;
  if (auto failed = fail("model inputs", api.SessionGetInputCount(raw_session, &input_count)))
    return Result::failure(*failed);
  for (std::size_t i = 0; i < input_count; ++i) {
    auto name = session_name(api, [&](std::size_t index, OrtAllocator* allocator, char** out) {
      return api.SessionGetInputName(raw_session, index, allocator, out);
    }, i);
    if (!name.ok()) return Result::failure("model inputs: " + name.error());
    const auto known = std::find_if(kInputNames.begin(), kInputNames.end(),
                                    [&](const auto& entry) { return entry.first == name.value(); });
    // Refused at load, because embed() would have no data to feed to such an input.
    if (known == kInputNames.end()) {
      return Result::failure("model input `" + name.value() +
                             "` is not one of input_ids, attention_mask, token_type_ids");
    }
    loaded->input_names.push_back(name.value());
    loaded->input_kinds.push_back(known->second);
  }
  // Only output 0 is asked for in a run. Its element type and shape are checked in embed(),
  // against the batch of that call.
  auto output = session_name(api, [&](std::size_t index, OrtAllocator* allocator, char** out) {
    return api.SessionGetOutputName(raw_session, index, allocator, out);
  }, 0);
  if (!output.ok()) return Result::failure("model outputs: " + output.error());
  loaded->output_name = output.value();
  return Result::success(TextEmbeddingRunner(std::move(loaded)));
}

Outcome<Embeddings> TextEmbeddingRunner::embed(const std::vector<std::string>& texts) const {
  using Result = Outcome<Embeddings>;
  // Spares the model a run on a tensor with no rows.
  if (texts.empty()) return Result::success({});
  const OrtApi& api = *loaded_->api;
  // Not const, because the tensor call takes a mutable pointer. The batch must stay alive and its
  // arrays unresized until Run returns; the mask is needed again for pooling.
  TokenBatch batch = loaded_->tokenizer.encode_batch(texts);
  const std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(batch.rows),
                                          static_cast<std::int64_t>(batch.columns)};

  // The tensors point into the batch's own vectors; nothing is copied.
  std::vector<ValuePtr> inputs;
  // Run wants a plain array of handles, so this one borrows what `inputs` owns.
  std::vector<const OrtValue*> input_values;
  std::vector<const char*> input_names;
  // Names and values are appended together, since Run pairs them by position.
  for (std::size_t i = 0; i < loaded_->input_kinds.size(); ++i) {
    std::vector<std::int64_t>& data = loaded_->input_kinds[i] == InputKind::kInputIds ? batch.input_ids
                                      : loaded_->input_kinds[i] == InputKind::kAttentionMask
                                          ? batch.attention_mask
                                          : batch.token_type_ids;
    OrtValue* value = nullptr;
    // The length is in bytes and the shape in elements: 2 texts padded to 5 tokens are 10 ids, so
    // 80 bytes with shape {2, 5}.
    std::string error = take_status_message(
        api, api.CreateTensorWithDataAsOrtValue(loaded_->memory_info.get(), data.data(),
                                                data.size() * sizeof(std::int64_t), shape.data(), shape.size(),
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &value));
    if (!error.empty()) return Result::failure(error);
    inputs.emplace_back(value, OrtDeleter<OrtValue, &OrtApi::ReleaseValue>{&api});
    input_values.push_back(value);
    input_names.push_back(loaded_->input_names[i].c_str());
  }

  // Left null so that the runtime allocates the output itself; `output` then owns it.
  OrtValue* raw_output = nullptr;
  const char* output_name = loaded_->output_name.c_str();
  std::string error = take_status_message(
      api, api.Run(loaded_->session.get(), nullptr, input_names.data(), input_values.data(), input_values.size(),
                   &output_name, 1, &raw_output));
  if (!error.empty()) return Result::failure(error);
  const ValuePtr output(raw_output, {&api});

  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  error = take_status_message(api, api.GetTensorTypeAndShape(raw_output, &raw_info));
  if (!error.empty()) return Result::failure(error);
  const TypeInfoPtr info(raw_info, {&api});
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t rank = 0;
  error = take_status_message(api, api.GetTensorElementType(raw_info, &element));
  if (error.empty()) error = take_status_message(api, api.GetDimensionsCount(raw_info, &rank));
  if (!error.empty()) return Result::failure(error);
  std::array<std::int64_t, 3> dims{};
  // `dims` has room for three sizes, so they are read only for rank 3. Any other rank leaves zeros
  // and is refused below.
  if (rank == 3) error = take_status_message(api, api.GetDimensions(raw_info, dims.data(), 3));
  if (!error.empty()) return Result::failure(error);
  // Pooling indexes the output by the batch's rows and columns, so a different shape would make it
  // read outside the tensor. For a batch of {2, 5}, an output of [2, 5, 768] passes, while an
  // already pooled [2, 768] fails on its rank.
  if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || rank != 3 || dims[0] != shape[0] || dims[1] != shape[1] ||
      dims[2] <= 0) {
    return Result::failure("model output `" + loaded_->output_name +
                           "` is not a float tensor of [batch, tokens, width]");
  }
  float* hidden = nullptr;
  // Points into the memory of `output`, which lives until the return; the pooled vectors are
  // separate copies.
  error = take_status_message(api, api.GetTensorMutableData(raw_output, reinterpret_cast<void**>(&hidden)));
  if (!error.empty()) return Result::failure(error);
  return Result::success(mean_pool_normalized(hidden, batch.rows, batch.columns,
                                              static_cast<std::size_t>(dims[2]), batch.attention_mask));
}

}  // namespace quorvel::embeddings

#pragma once
// ONNX Runtime loaded at run time: dlopen of the prebuilt library and its C
// API of version 29, with one environment whose log goes to standard error.
// Loading at run time rather than linking keeps the executable free of the
// library's versioned symbols and lets a missing library be a clear error.

#include <filesystem>

#include <onnxruntime_c_api.h>

#include "embeddings/outcome.hpp"

namespace quorvel::embeddings {

inline constexpr std::uint32_t kOrtApiVersion = 29;

struct OnnxRuntime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;  // one per process, as ONNX Runtime wants it
};

// "libonnxruntime.so.1" beside the running executable.
std::filesystem::path default_onnx_runtime_library();

// The runtime in `library`, loaded on the first call and kept (never
// unloaded: ONNX Runtime's own threads and statics outlive any session) for
// the rest of the process. Fails when the library cannot be opened, lacks
// OrtGetApiBase or API version 29, or the environment cannot be made. Later
// calls with another path fail rather than load a second runtime.
// Thread-safe.
Outcome<OnnxRuntime> load_onnx_runtime(const std::filesystem::path& library);

// The message of `status` (null: none) and releases it; empty for success.
std::string take_status_message(const OrtApi& api, OrtStatus* status);

}  // namespace quorvel::embeddings

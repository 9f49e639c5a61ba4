#include "embeddings/onnx_runtime_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/log.hpp"

namespace quorvel::embeddings {
namespace {

struct Loaded {
  std::filesystem::path library{};
  OnnxRuntime runtime{};
};

std::mutex& runtime_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<Loaded>& loaded_runtime() {
  static std::optional<Loaded> loaded;  // guarded by runtime_mutex()
  return loaded;
}

// Called by ONNX Runtime's threads: must not throw.
void log_to_stderr(void*, OrtLoggingLevel, const char* category, const char*, const char* code_location,
                   const char* message) noexcept {
  try {
    core::log_line("onnxruntime", std::string(category ? category : "") + " " +
                                      (code_location ? code_location : "") + " " + (message ? message : ""));
  } catch (...) {
    // A log line lost to an allocation failure is not worth failing the run.
  }
}

Outcome<OnnxRuntime> open_runtime(const std::filesystem::path& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return Outcome<OnnxRuntime>::failure("ONNX Runtime library " + library.string() +
                                         " cannot be loaded: " + (reason ? reason : "unknown reason"));
  }
  using GetApiBase = const OrtApiBase* (*)();
  const auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  if (get_api_base == nullptr) {
    dlclose(handle);
    return Outcome<OnnxRuntime>::failure("ONNX Runtime library " + library.string() + " has no OrtGetApiBase");
  }
  const OrtApiBase* base = get_api_base();
  const OrtApi* api = base == nullptr ? nullptr : base->GetApi(kOrtApiVersion);
  if (api == nullptr) {
    const std::string version = base == nullptr ? "unknown" : base->GetVersionString();
    dlclose(handle);
    return Outcome<OnnxRuntime>::failure("ONNX Runtime " + version + " in " + library.string() +
                                         " does not offer C API version " + std::to_string(kOrtApiVersion));
  }
  OrtEnv* env = nullptr;
  const std::string error = take_status_message(
      *api, api->CreateEnvWithCustomLogger(log_to_stderr, nullptr, ORT_LOGGING_LEVEL_WARNING, "quorvel", &env));
  if (!error.empty()) {
    dlclose(handle);
    return Outcome<OnnxRuntime>::failure("ONNX Runtime environment cannot be created: " + error);
  }
  return Outcome<OnnxRuntime>::success(OnnxRuntime{.api = api, .env = env});
}

}  // namespace

std::filesystem::path default_onnx_runtime_library() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path(".") : executable.parent_path()) / "libonnxruntime.so.1";
}

Outcome<OnnxRuntime> load_onnx_runtime(const std::filesystem::path& library) {
  std::lock_guard lock(runtime_mutex());
  std::optional<Loaded>& loaded = loaded_runtime();
  if (loaded) {
    if (loaded->library == library) return Outcome<OnnxRuntime>::success(loaded->runtime);
    return Outcome<OnnxRuntime>::failure("ONNX Runtime is already loaded from " + loaded->library.string() +
                                         ", not " + library.string());
  }
  auto opened = open_runtime(library);
  if (opened.ok()) loaded = Loaded{.library = library, .runtime = opened.value()};
  return opened;
}

std::string take_status_message(const OrtApi& api, OrtStatus* status) {
  if (status == nullptr) return {};
  std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  return message.empty() ? std::string("unknown ONNX Runtime error") : message;
}

}  // namespace quorvel::embeddings

#if defined(__SANITIZE_ADDRESS__)
// The official build of ONNX Runtime keeps a few small blocks, malloc'd
// inside the library (14 bytes once loaded, 166 bytes after six sessions in
// the benchmark), that it never frees and that no pointer reaches at exit;
// LeakSanitizer reports them in every program that loads the library. They
// are not ours to free, and the prebuilt library cannot be rebuilt with the
// sanitizers, so leaks whose stack is inside that library are not reported.
// Only programs that link this file (the runner's users) get the rule; a
// leak in our own code still fails them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so.1\n"; }
#endif

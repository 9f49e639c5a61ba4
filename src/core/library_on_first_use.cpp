#include "core/library_on_first_use.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <map>
#include <mutex>

namespace quorvel::core {
namespace {

std::string loader_message() {
  const char* message = dlerror();
  return message == nullptr ? std::string("unknown reason") : std::string(message);
}

// Opens `library` once; a failure is not kept, so that a library installed
// while the program runs is found by the next use.
void* opened(const SharedLibrary& library) {
  static std::mutex mutex;
  static std::map<std::string, void*, std::less<>> handles;  // guarded by mutex; never closed
  std::lock_guard lock(mutex);
  if (auto found = handles.find(library.soname); found != handles.end()) return found->second;
  void* handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw library.error(fmt::format("{} needs the library {}, which could not be loaded: {}", library.needed_for,
                                    library.soname, loader_message()));
  handles.emplace(library.soname, handle);
  return handle;
}

}  // namespace

void* library_symbol(const SharedLibrary& library, const char* name) {
  void* handle = opened(library);
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr)
    throw library.error(fmt::format("{} needs the function {} of the library {}, which it lacks", library.needed_for,
                                    name, library.soname));
  return symbol;
}

}  // namespace quorvel::core

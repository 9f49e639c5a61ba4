#pragma once
// Shared libraries the program opens when a feature first needs them, not at
// every start: libcrypto, the engine clients, libcurl and the file readers
// pull in some forty libraries whose loading was most of a start
// (docs/architecture.md, "Libraries opened on first use"). Not for libraries
// every start needs.

#include <string>

#include "core/app_error.hpp"

namespace quorvel::core {

struct SharedLibrary {
  // The name the dynamic loader looks for, e.g. "libpq.so.5".
  const char* soname = "";
  // What needs it, for the error: "PostgreSQL connections".
  const char* needed_for = "";
  // The error a missing library becomes, e.g. &AppError::connection.
  AppError (*error)(std::string) = &AppError::connection;
};

// The address of the function `name` in `library`. The library is opened on
// the first call that names it (RTLD_NOW | RTLD_LOCAL) and stays open for
// the process's life, since libraries keep process-wide state. Thread-safe.
// Throws `library.error(...)` naming the library when it cannot be opened or
// lacks `name`; a later call tries again.
void* library_symbol(const SharedLibrary& library, const char* name);

// The library's own function behind `Forwarder`, a function of ours that
// the library's header declares: resolved on first use, then kept. A missing
// library throws as `library_symbol` does.
template <const SharedLibrary& Library, auto Forwarder>
decltype(Forwarder) library_function(const char* name) {
  static const auto function = reinterpret_cast<decltype(Forwarder)>(library_symbol(Library, name));
  return function;
}

}  // namespace quorvel::core

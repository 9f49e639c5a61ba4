#pragma once
// An environment variable set (or removed) for one test and restored after.
// Set it before the code under test starts threads that read it.

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvel::testing {

class ScopedEnv {
 public:
  // `value` null removes the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quorvel::testing

#pragma once
// The threads of the test process, for tests that a step starts none.

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace quorvel::testing {

inline std::ptrdiff_t threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

}  // namespace quorvel::testing

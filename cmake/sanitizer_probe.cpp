// A program with one intentional fault per sanitizer, run when a sanitizer
// build is configured (cmake/QuorvelSanitizerProbe.cmake) to show that a
// finding still fails a run under the build's flags. Never built into the
// product or the tests.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

// Writes one byte past a heap block.
int overflow_the_heap(int argc) {
  char* block = new char[8];
  std::memset(block, 1, static_cast<std::size_t>(8 + argc));
  const int first = block[0];
  delete[] block;
  return first;
}

// Adds past INT_MAX.
int overflow_a_signed_integer(int argc) {
  int value = INT_MAX;
  value += argc;
  return value;
}

// Two threads write one counter without a lock.
int race_on_a_counter(int argc) {
  int counter = 0;
  std::thread other([&] { counter += argc; });
  counter += argc;
  other.join();
  return counter;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view fault = argc > 1 ? argv[1] : "";
  int result = 0;
  if (fault == "address") result = overflow_the_heap(argc - 1);
  if (fault == "undefined") result = overflow_a_signed_integer(argc - 1);
  if (fault == "thread") result = race_on_a_counter(argc - 1);
  std::printf("probe %.*s finished with %d\n", static_cast<int>(fault.size()), fault.data(), result);
  return 0;
}

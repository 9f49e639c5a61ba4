#include "import_files/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace quorvel::import_files {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;
// Below this an allocation stays on the heap: a huge page for a small
// table would waste most of it.
constexpr std::size_t kLargeFrom = 4 * kHugePage;

std::size_t rounded_up(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocate_large(std::size_t bytes) {
  if (bytes < kLargeFrom) return ::operator new(bytes);
  void* memory = std::aligned_alloc(kHugePage, rounded_up(bytes));
  if (memory == nullptr) throw std::bad_alloc();
  // Only advice: without huge pages the memory is ordinary memory.
  ::madvise(memory, rounded_up(bytes), MADV_HUGEPAGE);
  return memory;
}

void free_large(void* memory, std::size_t bytes) noexcept {
  if (bytes < kLargeFrom) {
    ::operator delete(memory);
  } else {
    std::free(memory);
  }
}

}  // namespace quorvel::import_files

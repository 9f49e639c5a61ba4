#pragma once
// Memory for the few large arrays of a source table (a whole file's text,
// its cells): asked for in 2 MiB pages where the kernel allows (Linux
// transparent huge pages, on request), because touching fresh memory 4 KiB
// at a time costs more than reading and splitting the file. Small arrays
// come from the ordinary heap.

#include <cstddef>
#include <new>

namespace quorvel::import_files {

// Uninitialised memory of `bytes`; throws std::bad_alloc.
void* allocate_large(std::size_t bytes);
// Frees what allocate_large(`bytes`) gave.
void free_large(void* memory, std::size_t bytes) noexcept;

template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(allocate_large(count * sizeof(T))); }
  void deallocate(T* memory, std::size_t count) noexcept { free_large(memory, count * sizeof(T)); }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quorvel::import_files

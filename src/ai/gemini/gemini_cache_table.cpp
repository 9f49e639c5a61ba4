/*
 * Empties the table under its mutex by a swap, lifting the unusable mark in the same locked step.
 */
#include "ai/gemini/gemini_cache_table.hpp"

namespace quorvel::ai {

void clear_gemini_context_cache(GeminiContextCache& cache) noexcept {
  std::unordered_map<std::string, GeminiCacheEntry> released;  // freed after the lock
  std::lock_guard lock(cache.mutex);
  released.swap(cache.entries);
  cache.unusable = false;
}

}  // namespace quorvel::ai

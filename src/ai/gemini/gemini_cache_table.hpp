#pragma once
// The table of Gemini context caches this program has made: cache names by
// model and system text, with their age. `AppState` owns the one table of a
// run and hands it to model calls through `ModelCallContext`; a profile
// switch empties it, since the caches belong to the previous profile's key.
// What is cached, and when, is gemini_context_cache.hpp's.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvel::ai {

struct GeminiCacheEntry {
  std::string name{};
  std::chrono::steady_clock::time_point created{};
};

struct GeminiContextCache {
  std::mutex mutex;
  bool unusable = false;  // guarded by mutex: a holder failed half-way
  std::unordered_map<std::string, GeminiCacheEntry> entries{};  // guarded by mutex
};

// Drops every entry and makes a table marked unusable usable again (what
// was half-changed is gone with the entries). Never throws.
void clear_gemini_context_cache(GeminiContextCache& cache) noexcept;

}  // namespace quorvel::ai

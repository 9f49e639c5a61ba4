#pragma once
// One schema retrieval as the command runs it on the blocking pool: load
// the connection's index, make its relation graph current, answer from the
// retrieval cache for 45 seconds after a planner run, otherwise plan, add
// the selected tables still waiting for a business description, and cache.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/retrieval/retrieval_plan.hpp"
#include "ai/retrieval/term_matching.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::ai::retrieval {

inline constexpr std::size_t kRetrievalCacheEntries = 64;
inline constexpr std::chrono::seconds kRetrievalCacheLifetime{45};

inline constexpr std::string_view kIndexNotReady = "Schema RAG index not ready. Connect and wait for indexing.";
inline constexpr std::string_view kRetrievalPanicked =
    "Schema retrieval panicked — try again or rebuild the schema index.";

// The monotonic clock the cache ages its entries by; tests replace it.
using RetrievalClock = std::function<std::chrono::steady_clock::time_point()>;

// "{indexedAt}|{table count}|{embeddingReady}|all-cols-v2".
std::string retrieval_index_key(const schema_index::SchemaRagIndex& index);

// Connection id, index key, query, history, trimmed SQL context, sorted
// focus schemas, trimmed intent, and the sorted focus tables, each written
// as "{byte length}:{text}" and each list as "{count}#" before its items, so
// that no text a user types can make two requests share a key.
std::string retrieval_cache_key(const RetrieveContextRequest& request, std::string_view index_key);

// The entries of `tables` (in order, repeats kept) that the index holds as
// indexable tables without a business description yet.
std::vector<std::string> pending_enrichment_tables(const std::vector<std::string>& tables,
                                                   const schema_index::SchemaRagIndex& index);

// The prepared words kept beside `index` while the cache holds it as the
// index of `connection_id` (the same table for every question asked of it);
// a new table of its own for an index the cache does not hold.
std::shared_ptr<PreparedWords> prepared_words_for_index(schema_index::SchemaIndexState& state,
                                                        const std::filesystem::path& profile_dir,
                                                        std::string_view connection_id,
                                                        const schema_index::SharedIndex& index);

// Throws core::AppError: the loader's error, Store kIndexNotReady when the
// connection has no index, or the planner's error (nothing cached).
RetrievalPlan retrieve_context_task(schema_index::SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                    const RetrieveContextRequest& request,
                                    const RetrievalClock& clock = std::chrono::steady_clock::now);

}  // namespace quorvel::ai::retrieval

#pragma once
// Which tables an enrichment run describes: the bookkeeping first (older
// catalog import, settling tables that can never be enriched, one new chance
// per connection and process for tables given up), then the tables still
// waiting, the most connected first. Blocking: run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai/enrichment/enrichment_prompt.hpp"
#include "schema_index/index_records.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::ai {

// The connections whose given-up tables already had their new chance in
// this process. Owned by the application state; never emptied.
struct EnrichmentRetryMarks {
  std::mutex mutex;  // guards `marks`
  std::set<std::string, std::less<>> marks{};
};

// Table key (lower-cased) -> its own foreign keys plus those referencing it.
std::map<std::string, std::uint64_t> enrichment_link_counts(const schema_index::SchemaRagIndex& index);

// At most `limit` tables waiting for enrichment, by link count (larger
// first), then by key bytes. Saves the index when the bookkeeping changed
// an entry, holding the connection's writer lock from its load to its save.
// Throws core::AppError (Store).
std::vector<EnrichmentTable> select_enrichment_candidates(schema_index::SchemaIndexState& state,
                                                          EnrichmentRetryMarks& retry_marks,
                                                          const std::filesystem::path& profile_dir,
                                                          std::string_view connection_id, std::size_t limit);

}  // namespace quorvel::ai

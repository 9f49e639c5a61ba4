#pragma once
// How far a connection's index has come: tables, embedding, enrichment and
// profiling counts, and whether a build or an enrichment runs right now.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::schema_index {

struct SchemaIndexStatus {
  bool ready = false;
  std::uint64_t table_count = 0;
  bool embedding_ready = false;
  bool indexing = false;
  std::uint64_t embedded_count = 0;
  bool embedder_warmed = false;
  std::uint64_t enriched_count = 0;
  bool enriching = false;
  std::uint64_t pending_enrichment_count = 0;
  std::uint64_t profiled_count = 0;
  std::uint64_t pending_profile_count = 0;
  bool operator==(const SchemaIndexStatus&) const = default;
};

constexpr auto record_description(const SchemaIndexStatus*) {
  using S = SchemaIndexStatus;
  return core::describe_record<S>(
      "SchemaIndexStatus", core::field("ready", &S::ready), core::field("tableCount", &S::table_count),
      core::field("embeddingReady", &S::embedding_ready), core::field("indexing", &S::indexing),
      core::field("embeddedCount", &S::embedded_count), core::field("embedderWarmed", &S::embedder_warmed),
      core::field("enrichedCount", &S::enriched_count), core::field("enriching", &S::enriching),
      core::field("pendingEnrichmentCount", &S::pending_enrichment_count),
      core::field("profiledCount", &S::profiled_count), core::field("pendingProfileCount", &S::pending_profile_count));
}

// Imports the older catalog where it helps, settles unindexable entries
// (saving when any changed), then counts. Those writes happen only when the
// connection's writer lock is free to take at once; otherwise they are made
// in memory only, so a status never waits for a writer. The caller holds no
// writer lock. Throws core::AppError (Store) from loading or saving.
// The indexing, enriching and model flags are the state's.
SchemaIndexStatus compute_index_status(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                       std::string_view connection_id);

}  // namespace quorvel::schema_index

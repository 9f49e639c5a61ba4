#pragma once
// The tables of a connection's index still waiting for a column profile,
// most useful first (transactions and events before parties and products,
// then the tables with more foreign keys), each as the table description the
// front end builds its measuring SQL from. Reads the shared index only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema_index/index_records.hpp"
#include "schema_index/schema_index_state.hpp"
#include "schema_index/table_metadata.hpp"

namespace quorvel::schema_index {

// 25 when absent; 0 counts as 1, anything above 200 as 200.
std::size_t pending_profile_limit(std::optional<std::uint64_t> limit);

// Whether the entry passes the name filter: always without names; else its
// key or bare name equals a requested name, both in ASCII lower case.
bool requested_table_matches(const std::optional<std::vector<std::string>>& requested, std::string_view key,
                             const TableIndexEntry& entry);

// (rank of the enrichment's entity kind, complement of the foreign-key count).
std::pair<int, std::uint64_t> profile_priority(const TableIndexEntry& entry);

// The description of an entry, without a definition.
TableMetadata table_metadata_from_entry(const TableIndexEntry& entry);

// Compact JSON array of the descriptions, in list order.
std::string write_table_metadata_list(const std::vector<TableMetadata>& tables);

// At most `limit` unprofiled tables (never views or routines) passing the
// filter, in priority order, ties by key bytes. Empty without an index.
// Throws core::AppError (Store) for an unreadable index.
std::vector<TableMetadata> pending_profiles_task(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                                 std::string_view connection_id, std::size_t limit,
                                                 const std::optional<std::vector<std::string>>& requested);

}  // namespace quorvel::schema_index

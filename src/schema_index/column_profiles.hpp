#pragma once
// The column profiles the front end measures and hands over: stored whole,
// one per table, in the `profile` of the table's index entry, and cleared so
// that a table is measured again. Sampled values of columns named like
// personal data are registered with the masking session first. Blocking
// calls: run them on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "schema_index/index_records.hpp"
#include "schema_index/index_status.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::pii {
class GuardedPiiSession;
}

namespace quorvel::schema_index {

// The entry stored under exactly `key` (no trimming, no case folding), or null.
const TableIndexEntry* index_table_get(const IndexTables& tables, std::string_view key);
TableIndexEntry* index_table_get(IndexTables& tables, std::string_view key);

// For a connection that masks personal data: registers the domain values,
// `min` and `max` of every column whose name the classifier reads as
// personal data, whether or not its table is indexed. Takes the session's
// lock for one column at a time. Never throws.
void pii_track_profile_values(pii::GuardedPiiSession& session, std::string_view connection_id,
                              const std::vector<TableProfile>& profiles);

// Stores each profile in the entry of its `table` (the later of two for one
// table wins; unknown tables are skipped), stamps and saves the index when
// any entry was found, and returns the status. Holds the connection's writer
// lock from its load to its save. Throws core::AppError (Store).
SchemaIndexStatus apply_profiles_task(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                      std::string_view connection_id, const std::vector<TableProfile>& profiles);

// Removes the profiles of `tables`; saves (without a new stamp) only when one
// was removed. Holds the writer lock from its load to its save. Throws
// core::AppError (Store).
void clear_profiles_task(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                         std::string_view connection_id, const std::vector<std::string>& tables);

}  // namespace quorvel::schema_index

/*
 * Puts table profiles into a connection's schema index, removes them again, and passes profiled
 * values to the PII session. Both index tasks take the writer lock, obtain the index for writing,
 * edit the entries found by key, and save and evict cached retrievals only if something changed.
 * Tracking values is a separate step that uses the session and its own lock, not the index.
 */
#include "schema_index/column_profiles.hpp"

#include <optional>

#include "core/json_text.hpp"
#include "core/time_stamp.hpp"
#include "pii/pii_kind.hpp"
#include "pii/pii_session.hpp"
#include "schema_index/index_store.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;

// Domain values first, then the smallest and largest value.
std::vector<std::string> candidate_values(const ColumnProfile& column) {
  // Repeats are possible: a domain of "1" and "2" with those as smallest and largest gives "1",
  // "2", "1", "2".
  std::vector<std::string> values;
  if (column.domain) values = column.domain->values;
  if (column.min) values.push_back(*column.min);
  if (column.max) values.push_back(*column.max);
  return values;
}

}  // namespace

// A missing key gives null and inserts nothing. The pointer refers into the map, so it must not
// outlive the entry.
const TableIndexEntry* index_table_get(const IndexTables& tables, std::string_view key) {
  const auto found = tables.find(std::string(key));
  return found == tables.end() ? nullptr : &found->second;
}

TableIndexEntry* index_table_get(IndexTables& tables, std::string_view key) {
  const auto found = tables.find(std::string(key));
  return found == tables.end() ? nullptr : &found->second;
}

void pii_track_profile_values(pii::GuardedPiiSession& session, std::string_view connection_id,
                              const std::vector<TableProfile>& profiles) {
  for (const TableProfile& profile : profiles) {
    for (const ColumnProfile& column : profile.columns) {
      // The values are copied before the session is locked, which keeps the time under the lock
      // short.
      const std::vector<std::string> values = candidate_values(column);
      // The guard lasts for one column, so others can use the session in between. That is why the
      // masking check below is repeated for each column: the set may have changed since the last
      // one.
      const pii::PiiSessionGuard guard = pii::lock_pii_session(session);
      if (!guard->masked_connections.contains(std::string(connection_id))) continue;
      const std::optional<pii::PiiKind> kind = pii::classify_pii_column(column.column);
      if (!kind) continue;
      for (const std::string& value : values) {
        // Values are tracked in JSON form, quoted and escaped, not as bare text.
        pii::track_pii_value(*guard, *kind, core::RawJson{core::json_string(value)});
      }
    }
  }
}

SchemaIndexStatus apply_profiles_task(SchemaIndexState& state, const fs::path& profile_dir,
                                      std::string_view connection_id, const std::vector<TableProfile>& profiles) {
  {
    const IndexWriterLock writer = lock_index_writer(state, profile_dir, connection_id);
    SharedIndex shared = take_schema_index_to_write(state, profile_dir, connection_id, writer);
    if (shared) {
      SchemaRagIndex index = take_or_clone_schema_index(std::move(shared));
      bool changed = false;
      for (const TableProfile& profile : profiles) {
        TableIndexEntry* entry = index_table_get(index.tables, profile.table);
        // A profile whose table is not in the index is skipped; no entry is created for it.
        if (entry == nullptr) continue;
        entry->profile = profile;
        changed = true;
      }
      if (changed) {
        // Applying profiles renews the index time, whereas clearing them leaves it alone.
        index.indexed_at = core::now_rfc3339_utc();
        save_schema_index_and_cache(state, profile_dir, std::move(index));
        evict_retrieval_cache_for_connection(state, connection_id);
      }
    }
  }
  // Outside the writer lock: the status takes it itself to settle entries.
  return compute_index_status(state, profile_dir, connection_id);
}

void clear_profiles_task(SchemaIndexState& state, const fs::path& profile_dir, std::string_view connection_id,
                         const std::vector<std::string>& tables) {
  const IndexWriterLock writer = lock_index_writer(state, profile_dir, connection_id);
  SharedIndex shared = take_schema_index_to_write(state, profile_dir, connection_id, writer);
  if (!shared) return;
  SchemaRagIndex index = take_or_clone_schema_index(std::move(shared));
  bool changed = false;
  for (const std::string& key : tables) {
    TableIndexEntry* entry = index_table_get(index.tables, key);
    // An entry without a profile is no change, so clearing the same tables twice saves nothing the
    // second time.
    if (entry == nullptr || !entry->profile) continue;
    entry->profile.reset();
    changed = true;
  }
  if (!changed) return;
  save_schema_index_and_cache(state, profile_dir, std::move(index));
  evict_retrieval_cache_for_connection(state, connection_id);
}

}  // namespace quorvel::schema_index

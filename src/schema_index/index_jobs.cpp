/*
 * Keeps the per-connection job marks and the shared model slot behind their mutexes, and holds the
 * rules that decide which entries still need work. The marks are sets of connection ids, changed
 * and tested through two helpers that lock for one operation. The entry rules take no lock, so
 * whoever calls them must already have the entry or index to itself when it is modified.
 */
#include "schema_index/index_jobs.hpp"

#include "core/unicode_text.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::schema_index {
namespace {

// The member pointer selects which set of IndexJobs to change, so both flags share this code.
// Setting a flag twice or clearing an absent one has no effect.
void set_flag(IndexJobsSlot& slot, std::set<std::string, std::less<>> IndexJobs::*set, std::string_view connection_id,
              bool on) {
  std::lock_guard lock(slot.mutex);
  if (on) {
    (slot.jobs.*set).emplace(connection_id);
  } else if (auto found = (slot.jobs.*set).find(connection_id); found != (slot.jobs.*set).end()) {
    (slot.jobs.*set).erase(found);
  }
}

bool has_flag(IndexJobsSlot& slot, std::set<std::string, std::less<>> IndexJobs::*set,
              std::string_view connection_id) {
  std::lock_guard lock(slot.mutex);
  return (slot.jobs.*set).contains(connection_id);
}

}  // namespace

void set_indexing_flag(SchemaIndexState& state, std::string_view connection_id, bool on) {
  set_flag(state.jobs, &IndexJobs::indexing, connection_id, on);
}
void set_enriching_flag(SchemaIndexState& state, std::string_view connection_id, bool on) {
  set_flag(state.jobs, &IndexJobs::enriching, connection_id, on);
}
bool connection_is_indexing(SchemaIndexState& state, std::string_view connection_id) {
  return has_flag(state.jobs, &IndexJobs::indexing, connection_id);
}
bool connection_is_enriching(SchemaIndexState& state, std::string_view connection_id) {
  return has_flag(state.jobs, &IndexJobs::enriching, connection_id);
}

std::unique_ptr<EnrichingMark> try_mark_enriching(SchemaIndexState& state, std::string_view connection_id) {
  {
    std::lock_guard lock(state.jobs.mutex);
    // A failed insertion means the connection is already marked. Testing and inserting separately
    // would let two callers both succeed.
    if (!state.jobs.jobs.enriching.emplace(connection_id).second) return nullptr;
  }
  // Uses `new` because the constructor is private and open only to this friend; std::make_unique
  // could not call it.
  return std::unique_ptr<EnrichingMark>(new EnrichingMark(state, std::string(connection_id)));
}

EmbedderGuard lock_embedder(SchemaIndexState& state) {
  return EmbedderGuard{std::unique_lock(state.embedder.mutex), state.embedder.embedder};
}

// The temporary guard holds the lock until the comparison is done, so this waits while another
// user has the slot.
bool embedder_is_loaded(SchemaIndexState& state) { return lock_embedder(state).slot.model != nullptr; }

bool table_is_indexable(const TableIndexEntry& entry) {
  switch (table_object_kind(entry.table_type)) {
    case TableObjectKind::kTable: return true;
    case TableObjectKind::kView: return !entry.columns.empty();
    case TableObjectKind::kRoutine: return false;
  }
  return false;
}

bool entry_needs_enrichment(const TableIndexEntry& entry) {
  // Stops the retries: after 3 attempts an entry no longer waits, whatever its enrichment
  // contains.
  if (entry.enrichment_attempts > 2) return false;
  if (!entry.enrichment) return true;
  const TableEnrichment& e = *entry.enrichment;
  if (e.description.empty() && e.aliases.empty() && e.keywords.empty() && e.columns.empty()) return true;
  // One semantic detail, on the table or on a column, is enough to count as done. An enrichment
  // with only a description and aliases passes both checks and still returns true.
  if (!core::is_blank(e.entity_kind) || !e.concepts.empty() || !e.relations.empty()) return false;
  for (const auto& [name, note] : e.columns) {
    if (!core::is_blank(note.role) || !note.concepts.empty() || !note.aggregations.empty()) return false;
  }
  return true;
}

bool settle_unindexable_entry(TableIndexEntry& entry) {
  if (table_is_indexable(entry) || !entry_needs_enrichment(entry)) return false;
  // 3 is the smallest count that entry_needs_enrichment treats as finished, so a second call
  // returns false.
  entry.enrichment_attempts = 3;
  return true;
}

bool refresh_embedding_ready(SchemaRagIndex& index) {
  // An empty index is not ready, although the loop would find no entry lacking a vector.
  bool ready = !index.tables.empty();
  for (const auto& [key, entry] : index.tables) {
    if (!entry.embedding || entry.embedding->values.empty()) {
      ready = false;
      break;
    }
  }
  index.embedding_ready = ready;
  return ready;
}

}  // namespace quorvel::schema_index

#pragma once
// The work on schema indexes that a state records (which connections are
// being indexed or enriched; whether the local embedding model is loaded)
// and the per-entry rules that the status and later the enrichment read.
// Each record of the state has its own mutex, held for one lookup or change
// only.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "schema_index/index_records.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::schema_index {

// Adds (on) or removes (off) `connection_id` in the state's `indexing`.
void set_indexing_flag(SchemaIndexState& state, std::string_view connection_id, bool on);
void set_enriching_flag(SchemaIndexState& state, std::string_view connection_id, bool on);
bool connection_is_indexing(SchemaIndexState& state, std::string_view connection_id);
bool connection_is_enriching(SchemaIndexState& state, std::string_view connection_id);

// Turns the indexing flag on in `state` for its lifetime; the state must
// outlive it.
class IndexingFlag {
 public:
  IndexingFlag(SchemaIndexState& state, std::string connection_id)
      : state_(state), connection_id_(std::move(connection_id)) {
    set_indexing_flag(state_, connection_id_, true);
  }
  ~IndexingFlag() { set_indexing_flag(state_, connection_id_, false); }
  IndexingFlag(const IndexingFlag&) = delete;
  IndexingFlag& operator=(const IndexingFlag&) = delete;

 private:
  SchemaIndexState& state_;
  std::string connection_id_;
};

// The enriching mark of one connection, owned by the one run that took it
// and removed when it goes, however the run ends. The state must outlive it.
class EnrichingMark {
 public:
  EnrichingMark(const EnrichingMark&) = delete;
  EnrichingMark& operator=(const EnrichingMark&) = delete;
  ~EnrichingMark() { set_enriching_flag(state_, connection_id_, false); }

 private:
  friend std::unique_ptr<EnrichingMark> try_mark_enriching(SchemaIndexState& state, std::string_view connection_id);
  EnrichingMark(SchemaIndexState& state, std::string connection_id)
      : state_(state), connection_id_(std::move(connection_id)) {}
  SchemaIndexState& state_;
  std::string connection_id_;
};

// Tests and sets the mark under one hold of the jobs lock: the mark, or null
// when another run of the connection holds it, so two runs never overlap.
std::unique_ptr<EnrichingMark> try_mark_enriching(SchemaIndexState& state, std::string_view connection_id);

// Exclusive use of the state's model slot while the guard lives.
struct EmbedderGuard {
  std::unique_lock<std::mutex> lock;
  LocalEmbedder& slot;
};

EmbedderGuard lock_embedder(SchemaIndexState& state);
bool embedder_is_loaded(SchemaIndexState& state);

// Tables, and views with columns; never routines.
bool table_is_indexable(const TableIndexEntry& entry);
// Whether the entry still waits for the model to describe it.
bool entry_needs_enrichment(const TableIndexEntry& entry);
// An unindexable entry that waits for enrichment is settled with 3 attempts;
// returns whether it changed.
bool settle_unindexable_entry(TableIndexEntry& entry);
// True exactly when the index has entries and every one has a vector with
// at least one value; stores and returns it.
bool refresh_embedding_ready(SchemaRagIndex& index);

}  // namespace quorvel::schema_index

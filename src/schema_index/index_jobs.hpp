#pragma once
// Process-wide facts about the work on schema indexes (which connections are
// being indexed or enriched; whether the local embedding model is loaded)
// and the per-entry rules that the status and later the enrichment read.
// Each record has its own mutex, held for one lookup or change only.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "schema_index/index_records.hpp"

namespace quorvel::schema_index {

struct IndexJobs {
  std::set<std::string, std::less<>> indexing{};
  std::set<std::string, std::less<>> enriching{};
};

// Adds (on) or removes (off) `connection_id` in `indexing`.
void set_indexing_flag(std::string_view connection_id, bool on);
void set_enriching_flag(std::string_view connection_id, bool on);
bool connection_is_indexing(std::string_view connection_id);
bool connection_is_enriching(std::string_view connection_id);
// Empties both sets: on a profile switch.
void clear_index_jobs();

// Turns the indexing flag on for its lifetime.
class IndexingFlag {
 public:
  explicit IndexingFlag(std::string connection_id) : connection_id_(std::move(connection_id)) {
    set_indexing_flag(connection_id_, true);
  }
  ~IndexingFlag() { set_indexing_flag(connection_id_, false); }
  IndexingFlag(const IndexingFlag&) = delete;
  IndexingFlag& operator=(const IndexingFlag&) = delete;

 private:
  std::string connection_id_;
};

// The loaded local embedding model (local_embedder.hpp loads it).
class EmbeddingModel {
 public:
  virtual ~EmbeddingModel() = default;
  // One vector per text, in input order, computed as one batch. Throws
  // std::exception whose text is the runner's message.
  virtual std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) = 0;
};

// The process-wide slot of the embedding model, behind one mutex: filled
// once by ensure_embedder_loaded and never emptied. The mutex is held for a
// look at the slot or one runner call, never while the model loads.
struct LocalEmbedder {
  std::unique_ptr<EmbeddingModel> model{};
};

struct EmbedderGuard {
  std::unique_lock<std::mutex> lock;
  LocalEmbedder& slot;
};

EmbedderGuard lock_embedder();
bool embedder_is_loaded();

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

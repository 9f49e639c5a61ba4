#pragma once
// What the schema index keeps in memory for the profile in use: the cache of
// loaded indexes, the cached retrieval results, the connections being
// indexed or enriched and the loaded embedding model. `AppState` owns it
// through a `SchemaIndexHandle`; a profile switch puts a fresh state in
// place, so nothing of the previous profile stays in use. Tests build their
// own state. The functions of index_store.hpp, index_jobs.hpp,
// model_cache.hpp and local_embedder.hpp take it by reference.
//
// The per-folder locks (index writers, model cache preparations) guard files,
// not profile state: they sit in `SchemaIndexFolderLocks`, which a fresh
// state shares with the one it replaces, so that a writer still running on
// the old state and one starting on the new state exclude each other when
// they reach the same folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/keyed_mutex_table.hpp"

namespace quorvel::schema_index {

struct SchemaRagIndex;

using SharedIndex = std::shared_ptr<const SchemaRagIndex>;

// What tells an unchanged index file: its modification time, and its inode,
// which every save's rename replaces.
struct IndexFileStamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::uint64_t inode = 0;
  bool operator==(const IndexFileStamp&) const = default;
};

struct IndexCacheEntry {
  SharedIndex index{};
  IndexFileStamp modified{};
  // What the retrieval works out once for this index and reuses for every
  // question (its prepared words; the retrieval owns the type). It goes with
  // the entry, so an index that replaces this one never gets it.
  std::shared_ptr<void> companion{};
};

// Loaded indexes by "{profile folder}::{connection id}".
struct IndexCache {
  std::mutex mutex;  // guards `entries`
  std::unordered_map<std::string, IndexCacheEntry> entries{};
};

// A cached retrieval answer (filled by retrieval, keyed by a text that
// begins with the connection id and "|"): what a repeated question is
// answered with for a short while.
struct RetrievalCacheEntry {
  std::string context{};
  std::vector<std::string> tables{};
  std::string strategy{};  // without "+cache"
  std::chrono::steady_clock::time_point created_at{};
  std::uint64_t estimated_tokens = 0;
};

using RetrievalCacheMap = std::map<std::string, RetrievalCacheEntry, std::less<>>;

struct RetrievalCache {
  std::mutex mutex;  // guards `entries`
  RetrievalCacheMap entries{};
};

// The connections whose index is being built or updated, and those being
// enriched.
struct IndexJobs {
  std::set<std::string, std::less<>> indexing{};
  std::set<std::string, std::less<>> enriching{};
};

struct IndexJobsSlot {
  std::mutex mutex;  // guards `jobs`
  IndexJobs jobs{};
};

// The loaded local embedding model (local_embedder.hpp loads it).
class EmbeddingModel {
 public:
  virtual ~EmbeddingModel() = default;
  // One vector per text, in input order, computed as one batch. Throws
  // std::exception whose text is the runner's message.
  virtual std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) = 0;
};

struct LocalEmbedder {
  std::unique_ptr<EmbeddingModel> model{};
};

// The embedding model's slot: filled once by ensure_embedder_loaded and
// never emptied while the state lives. The mutex is held for a look at the
// slot or one runner call, never while the model loads.
struct EmbedderSlot {
  std::mutex mutex;  // guards `embedder`
  LocalEmbedder embedder{};
};

struct SchemaIndexFolderLocks {
  core::KeyedMutexTable<std::mutex> index_writers{};  // one per "schema-rag/<connection>" folder
  core::KeyedMutexTable<std::mutex> model_caches{};   // one per "<profile>/models" folder
  // The query library's writers of every connection, one at a time
  // (query_library.hpp).
  std::mutex query_library{};
};

struct SchemaIndexState {
  // `shipped_model_dir`: the model folder shipped among the application's
  // resources that model cache preparations copy from (none when the
  // application has none). `folder_locks`: shared with the state this one
  // replaces; a new table when there is none.
  explicit SchemaIndexState(std::optional<std::filesystem::path> shipped_model_dir = std::nullopt,
                            std::shared_ptr<SchemaIndexFolderLocks> folder_locks = nullptr);
  SchemaIndexState(const SchemaIndexState&) = delete;
  SchemaIndexState& operator=(const SchemaIndexState&) = delete;

  const std::optional<std::filesystem::path> shipped_model_dir;
  const std::shared_ptr<SchemaIndexFolderLocks> folder_locks;
  IndexCache index_cache{};
  RetrievalCache retrieval_cache{};
  IndexJobsSlot jobs{};
  EmbedderSlot embedder{};
};

using SharedSchemaIndexState = std::shared_ptr<SchemaIndexState>;

// A fresh state for the next profile: the same shipped model folder and the
// same folder locks, empty caches, no jobs, no model.
SharedSchemaIndexState next_schema_index_state(const SchemaIndexState& previous);

// The state of the profile in use. A task takes `current()` when it starts
// and works on that state to its end; `reset()` on a profile switch puts a
// fresh one in place, and the old state goes with its last holder.
class SchemaIndexHandle {
 public:
  explicit SchemaIndexHandle(SharedSchemaIndexState state = std::make_shared<SchemaIndexState>());

  SharedSchemaIndexState current() const;
  // Replaces the state with next_schema_index_state of the current one.
  // Never throws but for memory exhaustion.
  void reset();

 private:
  std::unique_ptr<std::mutex> mutex_;  // guards `state_`; a pointer so that the handle moves
  SharedSchemaIndexState state_;
};

}  // namespace quorvel::schema_index

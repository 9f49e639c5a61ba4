/*
 * Adds vectors to tables that lack them, a few per call. embed_tables_task picks the keys from a
 * shared snapshot of the index, computes table and column vectors from it without the writer lock,
 * then reopens the index under that lock and merges only what still matches. Each TableVectors
 * carries the document it was computed from, and that text is what the merge checks. When no table
 * lacks a vector, the task only settles the ready flag.
 */
#include "schema_index/table_embedding.hpp"

#include <algorithm>
#include <utility>

#include "core/time_stamp.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/local_embedder.hpp"
#include "schema_index/model_cache.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxTablesPerCall = 8;
constexpr std::size_t kTablesWithoutLimit = 4;

// An embedding that is present but holds no values counts as missing, so such a table remains a
// candidate.
bool has_table_vector(const TableIndexEntry& entry) { return entry.embedding && !entry.embedding->values.empty(); }

const ColumnEnrichment* column_note(const TableIndexEntry& entry, const std::string& column) {
  if (!entry.enrichment || entry.enrichment->columns.empty()) return nullptr;
  const auto found = entry.enrichment->columns.find(column);
  return found == entry.enrichment->columns.end() ? nullptr : &found->second;
}

// The chosen columns of an entry, in document order, with their texts.
std::vector<std::pair<std::string, std::string>> column_texts(const TableIndexEntry& entry) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const db::ColumnInfo* column : select_document_columns(entry.columns, entry.foreign_keys, entry.enrichment)) {
    // The table name goes in front so that columns named alike, such as "id", give different texts
    // in different tables.
    texts.emplace_back(column->name, entry.name + " " + document_column_line(*column, column_note(entry, column->name)));
  }
  return texts;
}

// With nothing left to embed only the ready flag can change; it is settled
// on the index as it is now, under the writer lock.
void settle_embedding_ready(SchemaIndexState& state, const fs::path& profile_dir, std::string_view connection_id) {
  // The lock object lives to the end of the function, so reading, refreshing and saving form one
  // step against other writers of this connection.
  const IndexWriterLock writer = lock_index_writer(state, profile_dir, connection_id);
  SharedIndex shared = load_schema_index_to_write(state, profile_dir, connection_id, writer);
  if (!shared) return;
  SchemaRagIndex index = take_or_clone_schema_index(std::move(shared));
  // Saves only when the refresh reports a change, so repeated calls on a finished index don't
  // rewrite it.
  if (refresh_embedding_ready(index)) save_schema_index_and_cache(state, profile_dir, std::move(index));
}

// Reloads the index under the writer lock, so that a build, update or
// enrichment saved while the vectors were computed is kept, and stores what
// still fits.
void store_table_vectors(SchemaIndexState& state, const fs::path& profile_dir, std::string_view connection_id,
                         std::vector<TableVectors> vectors) {
  const IndexWriterLock writer = lock_index_writer(state, profile_dir, connection_id);
  SharedIndex shared = take_schema_index_to_write(state, profile_dir, connection_id, writer);
  if (!shared) return;  // invalidated meanwhile: the vectors have no index to go to
  SchemaRagIndex index = take_or_clone_schema_index(std::move(shared));
  // When no table still matched, the index is dropped unsaved: its time stamp stays as it was and
  // cached answers remain.
  if (merge_table_vectors(index, std::move(vectors)) == 0) return;
  refresh_embedding_ready(index);
  index.indexed_at = core::now_rfc3339_utc();
  // The id is copied first because the save takes the index by move, and the eviction still needs
  // it.
  const std::string id = index.connection_id;
  save_schema_index_and_cache(state, profile_dir, std::move(index));
  // Evicts after the save; done earlier, a question answered from the old index in between could
  // put an outdated answer back.
  evict_retrieval_cache_for_connection(state, id);
}

}  // namespace

std::size_t tables_per_embed_call(std::optional<std::uint64_t> limit) {
  if (!limit) return kTablesWithoutLimit;
  // Clamps in 64 bits before the cast, so a huge limit becomes 8 instead of being cut to a small
  // number where size_t is narrower.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMaxTablesPerCall));
}

// With "a" and "b" plain and "c" enriched, a count of 2 gives "c" and "a". The ranking holds
// pointers into the index's map, but the result holds copies, so the caller can let go of the
// index afterwards.
std::vector<std::string> embedding_candidates(const SchemaRagIndex& index, std::size_t count) {
  std::vector<std::pair<int, const std::string*>> ranked;
  for (const auto& [key, entry] : index.tables) {
    if (!has_table_vector(entry)) ranked.emplace_back(entry.enrichment ? 2 : 1, &key);
  }
  // The map gives the keys in byte order already; a stable sort by priority
  // keeps that order within each priority.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < std::min(count, ranked.size()); ++i) keys.push_back(*ranked[i].second);
  return keys;
}

std::optional<std::string> table_document_by_key(const SchemaRagIndex& index, const std::string& key) {
  const auto found = index.tables.find(key);
  if (found == index.tables.end()) return std::nullopt;
  return found->second.document;
}

// The keys, documents and table vectors correspond by position, which relies on the embedder
// returning one vector per text in input order.
std::vector<TableVectors> compute_table_vectors(SchemaIndexState& state, const SchemaRagIndex& index,
                                                const std::vector<std::string>& keys, const fs::path& cache_dir) {
  std::vector<TableVectors> tables;
  std::vector<std::string> documents;
  for (const std::string& key : keys) {
    // An unknown key still gets a place, with an empty document, so that the positions stay
    // aligned; it gets no column vectors.
    std::string document = table_document_by_key(index, key).value_or(std::string());
    documents.push_back(document);
    tables.push_back(TableVectors{.key = key, .document = std::move(document), .table = {}, .columns = {}});
  }
  std::vector<std::vector<float>> table_vectors = embed_documents(state, cache_dir, documents);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    tables[i].table = std::move(table_vectors[i]);
    const auto entry = index.tables.find(tables[i].key);
    if (entry == index.tables.end()) continue;
    const std::vector<std::pair<std::string, std::string>> columns = column_texts(entry->second);
    if (columns.empty()) continue;
    std::vector<std::string> texts;
    for (const auto& [name, text] : columns) texts.push_back(text);
    // Column texts go to the embedder one table at a time, after the call for all documents, so n
    // tables need at most n + 1 calls.
    std::vector<std::vector<float>> column_vectors = embed_documents(state, cache_dir, texts);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      tables[i].columns.insert_or_assign(columns[c].first, std::move(column_vectors[c]));
    }
  }
  return tables;
}

// Compares the whole document text, then moves the vectors in. A skipped table keeps what it had,
// and a result of 0 tells the caller that there is nothing to save.
std::size_t merge_table_vectors(SchemaRagIndex& index, std::vector<TableVectors> vectors) {
  std::size_t stored = 0;
  for (TableVectors& table : vectors) {
    const auto found = index.tables.find(table.key);
    // A changed document means changed columns or knowledge: these vectors
    // describe a table that no longer exists in this form.
    if (found == index.tables.end() || found->second.document != table.document) continue;
    TableIndexEntry& entry = found->second;
    entry.embedding = StoredVector{std::move(table.table)};
    // Old column vectors are cleared first; assigning alone would leave those of columns that are
    // no longer selected.
    clear_column_embeddings(entry.column_embeddings);
    for (auto& [name, vector] : table.columns) entry.column_embeddings.insert_or_assign(name, StoredVector{std::move(vector)});
    ++stored;
  }
  return stored;
}

// A missing index is no error here: the task goes straight to the status. The clamp holds for
// direct callers too, so a table_count of 0 embeds one table and 20 embeds eight.
SchemaIndexStatus embed_tables_task(SchemaIndexState& state, const fs::path& profile_dir,
                                    std::string_view connection_id, std::size_t table_count) {
  const std::size_t n = std::clamp<std::size_t>(table_count, 1, kMaxTablesPerCall);
  SharedIndex loaded = load_schema_index(state, profile_dir, connection_id);
  if (loaded) {
    const std::vector<std::string> keys = embedding_candidates(*loaded, n);
    if (keys.empty()) {
      loaded.reset();
      settle_embedding_ready(state, profile_dir, connection_id);
    } else {
      const fs::path cache_dir = model_cache_dir(profile_dir);
      // The model is loaded only once there is something to embed, and before the writer lock is
      // taken, so a slow load doesn't hold up other writers.
      ensure_embedder_loaded(state, cache_dir);
      std::vector<TableVectors> vectors = compute_table_vectors(state, *loaded, keys, cache_dir);
      // Lets go of the snapshot before the write step, so that this task doesn't keep the old
      // index in memory while a new one is prepared.
      loaded.reset();
      store_table_vectors(state, profile_dir, connection_id, std::move(vectors));
    }
  }
  // The status is computed afresh from the state rather than from the snapshot, so it also
  // reflects what other writers saved meanwhile.
  return compute_index_status(state, profile_dir, connection_id);
}

// Fills the same model slot that embed_tables_task uses, so a later embedding call finds the model
// loaded. It needs no connection and touches no index.
void warm_embedder_task(SchemaIndexState& state, const fs::path& profile_dir) {
  ensure_embedder_loaded(state, model_cache_dir(profile_dir));
}

}  // namespace quorvel::schema_index

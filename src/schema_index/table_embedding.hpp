#pragma once
// Filling a connection's index with vectors a few tables per call: the
// table vector from the table's document and one vector per column the
// document lists. The vectors are computed with no lock on the index; only
// the short merge and save hold the connection's writer lock, and a table
// whose document changed meanwhile keeps its new state and stays a
// candidate for the next call. Blocking calls: run them on the blocking pool.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema_index/index_records.hpp"
#include "schema_index/index_status.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::schema_index {

// Tables per call: 4 without a limit, 1 for 0, at most 8.
std::size_t tables_per_embed_call(std::optional<std::uint64_t> limit);

// The keys of the tables without a table vector, enriched tables first,
// then by key in byte order; at most `count`.
std::vector<std::string> embedding_candidates(const SchemaRagIndex& index, std::size_t count);

// A copy of the entry's document, or none when `key` is not in the index.
std::optional<std::string> table_document_by_key(const SchemaRagIndex& index, const std::string& key);

// What one table's embedding produced, and the document it came from.
struct TableVectors {
  std::string key{};
  std::string document{};
  std::vector<float> table{};
  std::map<std::string, std::vector<float>> columns{};
};

// Computes the vectors of `keys` (all in `index`) with the state's model from
// `cache_dir`: the documents first, then each table's column texts. Throws
// core::AppError (Store) from the loader and the runner.
std::vector<TableVectors> compute_table_vectors(SchemaIndexState& state, const SchemaRagIndex& index,
                                                const std::vector<std::string>& keys,
                                                const std::filesystem::path& cache_dir);

// Stores each table's vectors in `index` when the entry is still there and
// its document is the one embedded; returns how many tables were stored.
std::size_t merge_table_vectors(SchemaRagIndex& index, std::vector<TableVectors> vectors);

// The body of the embedding command: embeds up to `table_count` tables of
// the connection's index (0 counts as 1, more than 8 as 8), saves the index
// once at the end and returns its status. Nothing is saved when anything
// fails before that. Throws core::AppError (Store).
SchemaIndexStatus embed_tables_task(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                    std::string_view connection_id, std::size_t table_count);

// The body of the warm-up command: loads the model from the profile's cache.
void warm_embedder_task(SchemaIndexState& state, const std::filesystem::path& profile_dir);

}  // namespace quorvel::schema_index

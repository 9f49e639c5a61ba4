#pragma once
// How candidate tables rank against the tables already chosen: related
// names, role scores (bridge and entity tables of the relation graph weigh
// in), the neighbours worth considering, the join-path distance to the
// seeds, cosine similarity and the combined keyword and semantic score, and
// the orderings the planner sorts with. Pure functions over the index.
//
// Sets of table keys are ordered sets, so every walk over one goes in byte
// order of the keys and a result never depends on hashing.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema_index/index_records.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::ai::retrieval {

using TableKeySet = std::set<std::string, std::less<>>;
using TableScores = std::map<std::string, float, std::less<>>;

struct ScoredTable {
  std::string table{};
  float score = 0.0F;
  bool operator==(const ScoredTable&) const = default;
};

struct RoleRankKey {
  std::int32_t negated_score = 0;
  std::string table{};
  std::uint64_t position = 0;
};

// The part of a key after its last "." (all of it without one).
std::string_view bare_table_name(std::string_view key);

bool names_related(std::string_view a, std::string_view b);

// (−role score, candidate); the position is left 0 for the caller.
RoleRankKey table_role_rank_key(const TableKeySet& chosen, std::string_view candidate,
                                 const schema_index::SchemaRagIndex& index);

std::vector<std::string> related_fk_neighbours(std::string_view table,
                                               const std::vector<schema_index::FkRelation>& relations,
                                               const TableKeySet& chosen, const schema_index::SchemaRagIndex& index);

std::vector<std::string> graph_neighbours_of_seeds(const std::vector<std::string>& candidates, const TableKeySet& skip,
                                                   const TableKeySet& seeds,
                                                   const schema_index::SchemaRagIndex& index);

struct SeedDistance {
  std::size_t distance = 0;
  std::string table{};
  bool operator==(const SeedDistance&) const = default;
};

// The fewest tables on a join path from any seed to `candidate` (ends
// included); none beyond 5 or when no seed reaches it.
std::optional<SeedDistance> nearest_seed_distance(const std::vector<std::string>& seeds, std::string_view candidate,
                                                  const schema_index::SchemaRagIndex& index);

// Semantic score plus a keyword bonus (0.55 from 88 up, else k/100 × 0.25),
// one per candidate, in key order.
std::vector<ScoredTable> combined_candidate_scores(const TableKeySet& candidates, const TableScores& semantic,
                                                   const TableScores& keyword);

struct EmbeddingPair {
  std::string table{};
  const std::vector<float>* vector = nullptr;
};

float cosine_similarity(const std::vector<float>& query, const std::vector<float>& vector);

std::vector<ScoredTable> cosine_candidates(const std::vector<float>& query, const std::vector<EmbeddingPair>& pairs,
                                           float threshold);

std::optional<EmbeddingPair> embedding_pair(const std::string& key, const schema_index::TableIndexEntry& entry);

// Keys of `keys` that the index holds with one of `kinds` (any kind when
// empty).
std::vector<std::string> indexed_keys_of_kinds(const TableKeySet& keys, const schema_index::SchemaRagIndex& index,
                                               const std::vector<schema_index::TableObjectKind>& kinds);

std::vector<std::string> in_set_not_in_list(const std::vector<std::string>& texts, const TableKeySet& set,
                                            const std::vector<std::string>& list);

bool in_neither_set(const TableKeySet& a, const TableKeySet& b, std::string_view text);

void order_by_role_rank(std::vector<RoleRankKey>& keys);
void order_by_path_distance(std::vector<SeedDistance>& distances);
void order_by_count_desc(std::vector<std::pair<std::string, std::uint64_t>>& counts);
void order_by_similarity_desc(std::vector<ScoredTable>& candidates);

}  // namespace quorvel::ai::retrieval

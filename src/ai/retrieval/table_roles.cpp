/*
 * Holds the measures by which retrieval compares and orders tables: how names relate, who is a
 * neighbour in the foreign-key graph, how similar two vectors are, and how scores are combined and
 * sorted. The functions keep no state and work only on what they are given. The seed stage chains
 * several of them: embedding_pair feeds cosine_candidates, its hits join the keyword scores in
 * combined_candidate_scores, and order_by_similarity_desc puts the result in order. Pointers in
 * results lead into the index, so it must outlive them.
 */
#include "ai/retrieval/table_roles.hpp"

#include <algorithm>
#include <cmath>

#include "schema_index/relation_graph.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::FkRelation;
using schema_index::SchemaRagIndex;

// Null when the graph has no node for the key, which callers test before they read a type or
// relations.
const schema_index::GraphNode* node_of(const SchemaRagIndex& index, std::string_view key) {
  const auto found = index.graph.find(std::string(key));
  return found == index.graph.end() ? nullptr : &found->second;
}

// Two tokens are related when one begins with the other, as "order" and "orders". Tokens of three
// characters or fewer are passed over, since such short beginnings would tie unrelated names
// together.
bool tokens_related(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const std::string& x : a) {
    if (x.size() <= 3) continue;
    for (const std::string& y : b) {
      if (y.size() <= 3) continue;
      if (x.starts_with(y) || y.starts_with(x)) return true;
    }
  }
  return false;
}

bool lists_table(const std::vector<FkRelation>& relations, std::string_view table) {
  return std::any_of(relations.begin(), relations.end(), [&](const FkRelation& r) { return r.table == table; });
}

}  // namespace

// Returns a view into key, so the key's text must outlive it. "sales.order_items" gives
// "order_items"; a key without a dot comes back whole.
std::string_view bare_table_name(std::string_view key) {
  const std::size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

// The order of arguments matters: the length test applies to a alone, and the affix test looks for
// a inside b, so "order" matches "order_items" and "sales_order". Equal names are not related
// here, so tables of the same name in two schemas gain nothing from it.
bool names_related(std::string_view a, std::string_view b) {
  if (a == b || a.size() < 4) return false;
  const std::string prefix = std::string(a) + "_";
  const std::string suffix = "_" + std::string(a);
  if (b.starts_with(prefix) || b.ends_with(suffix)) return true;
  return tokens_related(schema_index::name_tokens(a), schema_index::name_tokens(b));
}

// Points add up over all chosen tables, so a candidate related to two of them gets 160 from names
// alone. For chosen "shop.order" and candidate "shop.order_items", 80 for the related name and 45
// for a first token "order" make 125; a bridge node raises that to 165.
RoleRankKey table_role_rank_key(const TableKeySet& chosen, std::string_view candidate, const SchemaRagIndex& index) {
  std::int32_t score = 0;
  const std::string_view candidate_name = bare_table_name(candidate);
  for (const std::string& x : chosen) {
    const std::string_view chosen_name = bare_table_name(x);
    if (names_related(chosen_name, candidate_name)) score += 80;
    const std::vector<std::string> tokens = schema_index::name_tokens(chosen_name);
    if (!tokens.empty() && tokens.front().size() > 3 && candidate_name.starts_with(tokens.front() + "_")) score += 45;
  }
  if (const schema_index::GraphNode* node = node_of(index, candidate)) {
    if (node->type == "bridge") score += 40;
    if (node->type == "entity") score += 5;
  }
  // The score is negated so that an ascending sort puts the highest first, with names still rising
  // among equals. Position is 0 here.
  return RoleRankKey{-score, std::string(candidate), 0};
}

// Keeps the order of relations. A neighbour is taken for a related name or, failing that, for
// being a bridge; two foreign keys to the same table list it twice.
std::vector<std::string> related_fk_neighbours(std::string_view table, const std::vector<FkRelation>& relations,
                                               const TableKeySet& chosen, const SchemaRagIndex& index) {
  std::vector<std::string> out;
  for (const FkRelation& relation : relations) {
    if (chosen.contains(relation.table)) continue;
    if (names_related(bare_table_name(table), bare_table_name(relation.table))) {
      out.push_back(relation.table);
      continue;
    }
    const schema_index::GraphNode* node = node_of(index, relation.table);
    if (node != nullptr && node->type == "bridge") out.push_back(relation.table);
  }
  return out;
}

// Keeps the order of candidates and takes those one relation away from at least one seed, in
// either direction. Candidates without a node of their own are dropped, and an empty graph gives
// an empty list.
std::vector<std::string> graph_neighbours_of_seeds(const std::vector<std::string>& candidates, const TableKeySet& skip,
                                                   const TableKeySet& seeds, const SchemaRagIndex& index) {
  std::vector<std::string> out;
  if (index.graph.empty()) return out;
  for (const std::string& candidate : candidates) {
    if (skip.contains(candidate) || node_of(index, candidate) == nullptr) continue;
    const bool adjacent = std::any_of(seeds.begin(), seeds.end(), [&](const std::string& seed) {
      const schema_index::GraphNode* node = node_of(index, seed);
      return node != nullptr && (lists_table(node->parents, candidate) || lists_table(node->children, candidate));
    });
    if (adjacent) out.push_back(candidate);
  }
  return out;
}

// Takes the shortest join path from any seed and gives none beyond a length of 5: lengths 6 and 3
// give 3, while 6 alone gives nothing.
std::optional<SeedDistance> nearest_seed_distance(const std::vector<std::string>& seeds, std::string_view candidate,
                                                  const SchemaRagIndex& index) {
  std::optional<std::size_t> best;
  for (const std::string& seed : seeds) {
    const auto path = schema_index::find_join_path(index, seed, candidate);
    if (path && (!best || path->size() < *best)) best = path->size();
  }
  if (!best || *best > 5) return std::nullopt;
  return SeedDistance{*best, std::string(candidate)};
}

std::vector<ScoredTable> combined_candidate_scores(const TableKeySet& candidates, const TableScores& semantic,
                                                   const TableScores& keyword) {
  std::vector<ScoredTable> out;
  for (const std::string& key : candidates) {
    const auto s = semantic.find(key);
    const float semantic_part = s == semantic.end() ? 0.0F : s->second;
    const auto k = keyword.find(key);
    float keyword_part = 0.0F;
    // Keyword scores jump at 88: 87 adds 0.2175 and 88 adds 0.55. With a semantic score of 0.62 a
    // keyword score of 90 gives 1.17, so a combined score can pass 1.0; it is not clamped.
    if (k != keyword.end() && k->second >= 88.0F) {
      keyword_part = 0.55F;
    } else if (k != keyword.end() && k->second > 0.0F) {
      keyword_part = k->second / 100.0F * 0.25F;
    }
    out.push_back(ScoredTable{key, semantic_part + keyword_part});
  }
  return out;
}

float cosine_similarity(const std::vector<float>& query, const std::vector<float>& vector) {
  // Vectors of different lengths cannot be compared and count as not similar instead of reading
  // past the shorter one.
  if (query.empty() || vector.size() != query.size()) return 0.0F;
  float dot = 0.0F;
  float nq = 0.0F;
  float nv = 0.0F;
  for (std::size_t i = 0; i < query.size(); ++i) {
    dot += query[i] * vector[i];
    nq += query[i] * query[i];
    nv += vector[i] * vector[i];
  }
  // A vector of zeros has no direction; without this test the division below would be zero by zero
  // and give NaN.
  if (nq == 0.0F || nv == 0.0F) return 0.0F;
  return dot / (std::sqrt(nv) * std::sqrt(nq));
}

std::vector<ScoredTable> cosine_candidates(const std::vector<float>& query, const std::vector<EmbeddingPair>& pairs,
                                           float threshold) {
  std::vector<ScoredTable> out;
  for (const EmbeddingPair& pair : pairs) {
    const float similarity = cosine_similarity(query, *pair.vector);
    // The threshold itself is included, while a NaN similarity fails the comparison and is
    // dropped.
    if (similarity >= threshold) out.push_back(ScoredTable{pair.table, similarity});
  }
  return out;
}

// The pair refers to the vector in the entry instead of copying it, so the entry must outlive the
// pair. An entry without an embedding gives none.
std::optional<EmbeddingPair> embedding_pair(const std::string& key, const schema_index::TableIndexEntry& entry) {
  if (!entry.embedding) return std::nullopt;
  return EmbeddingPair{key, &entry.embedding->values};
}

std::vector<std::string> indexed_keys_of_kinds(const TableKeySet& keys, const SchemaRagIndex& index,
                                               const std::vector<schema_index::TableObjectKind>& kinds) {
  std::vector<std::string> out;
  for (const std::string& key : keys) {
    const auto entry = index.tables.find(key);
    if (entry == index.tables.end()) continue;
    const auto kind = schema_index::table_object_kind(entry->second.table_type);
    // An empty list of kinds means no filter: each key that has an index entry is kept.
    if (kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) out.push_back(key);
  }
  return out;
}

// Keeps the order of texts, and repeats in them.
std::vector<std::string> in_set_not_in_list(const std::vector<std::string>& texts, const TableKeySet& set,
                                            const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& text : texts) {
    if (set.contains(text) && std::find(list.begin(), list.end(), text) == list.end()) out.push_back(text);
  }
  return out;
}

bool in_neither_set(const TableKeySet& a, const TableKeySet& b, std::string_view text) {
  return !a.contains(text) && !b.contains(text);
}

// All three fields take part in the comparison, so the outcome does not rest on std::sort keeping
// equal keys in place.
void order_by_role_rank(std::vector<RoleRankKey>& keys) {
  std::sort(keys.begin(), keys.end(), [](const RoleRankKey& a, const RoleRankKey& b) {
    return std::tie(a.negated_score, a.table, a.position) < std::tie(b.negated_score, b.table, b.position);
  });
}

void order_by_path_distance(std::vector<SeedDistance>& distances) {
  std::stable_sort(distances.begin(), distances.end(), [](const SeedDistance& a, const SeedDistance& b) {
    return std::tie(a.distance, a.table) < std::tie(b.distance, b.table);
  });
}

// Equal counts are ordered by name, which makes the ranking independent of the order the pairs
// arrived in.
void order_by_count_desc(std::vector<std::pair<std::string, std::uint64_t>>& counts) {
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
}

// Equal scores keep the order they came in, so among ties the caller's order decides who survives
// a later cut.
void order_by_similarity_desc(std::vector<ScoredTable>& candidates) {
  // A NaN is neither greater nor smaller, so it compares equal and keeps its place.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ScoredTable& a, const ScoredTable& b) { return a.score > b.score; });
}

}  // namespace quorvel::ai::retrieval

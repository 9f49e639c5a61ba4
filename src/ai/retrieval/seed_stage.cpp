// The planner's middle stages: semantic hits when a model is already
// loaded, the scored candidates, the confidence of the result, the seed
// tables (an elbow cut, or the best-connected tables when nothing matched)
// and the cap on how far the expansion may go.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "ai/retrieval/measures.hpp"
#include "ai/retrieval/planner_stages.hpp"
#include "core/app_error.hpp"
#include "core/log.hpp"
#include "schema_index/local_embedder.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::TableObjectKind;

// Goes in front of the question before it is embedded, so changing it shifts the query vector and
// with it every similarity measured against the stored table vectors.
constexpr std::string_view kQueryPrefix = "search_query: ";
constexpr std::size_t kFallbackSeeds = 6;

// Holds the embedder guard until it returns, model call included. A missing model, a failing model
// and an empty result all end in a Store error, so a caller that gets a vector back can rely on it
// having at least one value.
std::vector<float> embed_question(schema_index::SchemaIndexState& state, const std::string& text) {
  schema_index::EmbedderGuard guard = schema_index::lock_embedder(state);
  if (!guard.slot.model) throw core::AppError::store("Embedding model not initialized");
  std::vector<std::vector<float>> vectors;
  const auto started = std::chrono::steady_clock::now();
  try {
    vectors = guard.slot.model->embed({std::string(kQueryPrefix) + text});
  } catch (const std::exception& error) {
    throw core::AppError::store(std::string("Query embedding failed: ") + error.what());
  }
  // The model's share of a retrieval, which retrievalMs includes: most of it
  // on a small machine, and told apart from the planner's only here.
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  core::log_line("ai-retrieve", fmt::format("question embedded in {} us", took.count()));
  // An empty vector must stop here: cosine_similarity answers 0 for one, and the search would look
  // like a question that matched nothing.
  if (vectors.empty() || vectors.front().empty()) throw core::AppError::store("Empty query embedding");
  return std::move(vectors.front());
}

// Looks through all hits gathered so far, not just those of the current pass; a hit whose key has
// no index entry does not count as a view.
bool holds_view(const PlanWork& work) {
  return std::any_of(work.semantic.begin(), work.semantic.end(), [&](const auto& hit) {
    const auto entry = work.index.tables.find(hit.first);
    return entry != work.index.tables.end() &&
           schema_index::table_object_kind(entry->second.table_type) == TableObjectKind::kView;
  });
}

float clamp_score(float score, float floor) { return std::min(1.0F, std::max(floor, score)); }

// Ranks the graph's tables by their number of parent and child relations, ties by name. The focus
// schemas are applied to the six leading positions, so fewer than six seeds, or none, can come
// back.
std::vector<std::string> fallback_seeds(const PlanWork& work) {
  std::vector<std::pair<std::string, std::uint64_t>> degrees;
  for (const auto& [key, node] : work.index.graph) degrees.emplace_back(key, node.parents.size() + node.children.size());
  order_by_count_desc(degrees);
  std::vector<std::string> seeds;
  for (std::size_t i = 0; i < degrees.size() && i < kFallbackSeeds; ++i) {
    if (table_in_focus_schemas(work.index, degrees[i].first, work.request.focus_schemas)) {
      seeds.push_back(degrees[i].first);
    }
  }
  return seeds;
}

// Needs a non-empty list sorted by falling score, since it reads the front unchecked and measures
// each drop from the entry before. The best table is kept whatever its score; high confidence
// keeps at most 3, medium 5, low has no limit but the list.
std::vector<std::string> elbow_cut(const std::vector<ScoredTable>& candidates, Confidence confidence) {
  const std::size_t limit = confidence == Confidence::kHigh     ? 3
                            : confidence == Confidence::kMedium ? 5
                                                                : candidates.size();
  std::vector<std::string> kept{candidates.front().table};
  if (candidates.size() == 1 || limit < 2) return kept;
  const float top = candidates.front().score;
  const std::size_t most = std::min(limit, candidates.size());
  for (std::size_t i = 1; i < candidates.size() && kept.size() < most; ++i) {
    const float score = candidates[i].score;
    const float drop = candidates[i - 1].score - score;
    // A low score alone does not end the list above 0.28; it takes a gap as well. With a top of
    // 0.80 the line is 0.60: after 0.70, a 0.58 stays (drop 0.12) but a 0.50 ends the list (drop
    // 0.20).
    if (score < 0.28F || (score < 0.75F * top && drop >= 0.15F)) break;
    kept.push_back(candidates[i].table);
  }
  return kept;
}

}  // namespace

// Adds to work.semantic only when the index has embeddings and the question named no table. It has
// to run before run_seed_stages, which picks its scoring by whether that map is empty.
void run_semantic_stage(PlanWork& work, schema_index::SchemaIndexState& state,
                        const std::filesystem::path& profile_dir) {
  if (!work.index.embedding_ready || !work.no_table_named) return;
  // Embedded once, on the first kind that has vectors: the views and
  // routines compare the same question when the tables give no hit.
  std::optional<std::vector<float>> question;
  // Tables come first and end the search once there is a hit; views follow and end it only if a
  // view is among the hits; routines are compared last.
  for (const TableObjectKind kind : {TableObjectKind::kTable, TableObjectKind::kView, TableObjectKind::kRoutine}) {
    std::vector<EmbeddingPair> items;
    for (const auto& [key, entry] : work.index.tables) {
      if (!table_in_focus_schemas(work.index, key, work.request.focus_schemas)) continue;
      if (schema_index::table_object_kind(entry.table_type) != kind) continue;
      // The pair points at the vector inside work.index, so the index entries must stay unchanged
      // while items is in use.
      if (auto pair = embedding_pair(key, entry)) items.push_back(std::move(*pair));
    }
    // Without a loaded model the kind is skipped rather than waiting for a load; the seed stage
    // then works from keyword scores.
    if (items.empty() || !schema_index::embedder_is_loaded(state)) continue;
    schema_index::ensure_embedder_loaded(state, profile_dir / "models");
    if (!question) question = embed_question(state, work.query_text);
    std::vector<ScoredTable> hits = cosine_candidates(*question, items, work.options.min_similarity);
    order_by_similarity_desc(hits);
    if (hits.size() > work.options.semantic_top_k) hits.resize(work.options.semantic_top_k);
    for (const ScoredTable& hit : hits) {
      auto [at, inserted] = work.semantic.emplace(hit.table, hit.score);
      if (!inserted) at->second = std::max(at->second, hit.score);
    }
    if (!hits.empty()) work.semantic_used = true;
    if (kind == TableObjectKind::kTable && !work.semantic.empty()) break;
    if (kind == TableObjectKind::kView && holds_view(work)) break;
  }
}

// Turns the named, keyword and semantic results into candidates, a confidence and seeds, and may
// lower work.options.max_tables for the expansion that follows.
void run_seed_stages(PlanWork& work) {
  const RetrievalOptions& options = work.options;
  if (!work.no_table_named) {
    for (const std::string& key : work.named) {
      // A named table without a keyword score counts as 100, so it gets 1.0; one with a weak score
      // still gets at least 0.55.
      const auto k = work.keyword.find(key);
      work.candidates.push_back({key, clamp_score((k == work.keyword.end() ? 100.0F : k->second) / 100.0F, 0.55F)});
    }
  } else if (work.semantic.empty()) {
    for (const auto& [key, score] : work.keyword) work.candidates.push_back({key, clamp_score(score / 100.0F, 0.05F)});
  } else {
    TableKeySet keys;
    for (const auto& hit : work.semantic) keys.insert(hit.first);
    for (const auto& hit : work.keyword) keys.insert(hit.first);
    work.candidates = combined_candidate_scores(keys, work.semantic, work.keyword);
  }
  // The cut to semantic_top_k, the confidence test and elbow_cut all read the list as best first,
  // so the sort has to come before them.
  order_by_similarity_desc(work.candidates);
  if (work.candidates.size() > options.semantic_top_k) work.candidates.resize(options.semantic_top_k);

  if (work.candidates.empty()) {
    work.confidence = Confidence::kLow;
  } else {
    const float top = work.candidates.front().score;
    // A lone candidate leads by definition. Were the options 0.70 for similarity, 0.10 for margin
    // and 0.30 as minimum, scores of 0.82 and 0.78 would give medium, the lead being only 0.04.
    const bool clear_lead =
        work.candidates.size() == 1 || top - work.candidates[1].score >= options.confident_margin;
    if (top >= options.confident_similarity && clear_lead) {
      work.confidence = Confidence::kHigh;
    } else {
      work.confidence = top >= options.min_similarity ? Confidence::kMedium : Confidence::kLow;
    }
  }

  std::vector<std::string> seeds;
  if (!work.no_table_named) {
    for (const ScoredTable& candidate : work.candidates) seeds.push_back(candidate.table);
  } else if (!work.candidates.empty()) {
    seeds = elbow_cut(work.candidates, work.confidence);
  }
  // Reached only without candidates, since elbow_cut returns at least one table.
  if (seeds.empty()) {
    seeds = fallback_seeds(work);
    work.options.max_tables = std::min<std::uint64_t>(work.options.max_tables, 10);
  }
  // Going through the set drops duplicates and leaves the seeds in the set's order, no longer by
  // score.
  work.seed_set = TableKeySet(seeds.begin(), seeds.end());
  work.seeds.assign(work.seed_set.begin(), work.seed_set.end());

  // Named tables or a sure, small seed set need little expansion; std::min keeps a cap that is
  // already lower.
  if (!work.no_table_named || (work.confidence == Confidence::kHigh && work.seeds.size() < 3)) {
    work.options.max_tables = std::min<std::uint64_t>(work.options.max_tables, 8);
  }
}

}  // namespace quorvel::ai::retrieval

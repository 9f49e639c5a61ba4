/*
 * Answers a retrieval request from a short-lived cache of earlier plans, or runs the planner and
 * remembers what it returns. The request and the state of the index are folded into one string
 * key, so a changed index leads to a different entry instead of a stale answer. The cache lives in
 * the shared index state and is touched only while its guard is held. No guard is held during
 * planning, so two equal requests may both plan, and the later store replaces the earlier one.
 */
#include "ai/retrieval/retrieval_task.hpp"

#include <algorithm>

#include "ai/retrieval/planner.hpp"
#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/relation_graph.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::RetrievalCacheEntry;

// The length before the text marks where each field ends: "ab" then "c" gives "2:ab1:c", while "a"
// then "bc" gives "1:a2:bc".
void append_field(std::string& key, std::string_view text) {
  key += std::to_string(text.size());
  key.push_back(':');
  key += text;
}

// The count keeps neighbouring lists apart; an empty list still writes "0#".
void append_list(std::string& key, const std::vector<std::string>& items) {
  key += std::to_string(items.size());
  key.push_back('#');
  for (const std::string& item : items) append_field(key, item);
}

// Works on its own copy, so the request keeps its order while the key ignores it: focus tables b,
// a and a, b both give "2#1:a1:b". Repeated items stay.
std::vector<std::string> sorted(std::vector<std::string> items) {
  std::stable_sort(items.begin(), items.end());
  return items;
}

// The guard is held until the plan has its own copies, since another thread could erase the entry
// afterwards. An expired entry is removed when it is next asked for; one exactly 45 seconds old is
// still served. A hit does not renew the age.
std::optional<RetrievalPlan> cached_answer(schema_index::SchemaIndexState& state, const std::string& key,
                                           std::chrono::steady_clock::time_point now) {
  schema_index::RetrievalCacheGuard cache = schema_index::lock_retrieval_cache(state);
  const auto found = cache.map.find(key);
  if (found == cache.map.end()) return std::nullopt;
  if (now - found->second.created_at > kRetrievalCacheLifetime) {
    cache.map.erase(found);
    return std::nullopt;
  }
  const RetrievalCacheEntry& entry = found->second;
  RetrievalPlan plan;
  plan.context = entry.context;
  plan.tables = entry.tables;
  plan.estimated_tokens = entry.estimated_tokens;
  // The suffix goes on the copy only, so repeated hits do not pile it up.
  plan.strategy = entry.strategy + "+cache";
  return plan;
}

void store_answer(schema_index::SchemaIndexState& state, const std::string& key, const RetrievalPlan& plan,
                  std::chrono::steady_clock::time_point now) {
  // The plan's texts are copied before the lock is taken, which keeps the locked section short.
  // The values are positional and must follow the member order of the cache entry.
  RetrievalCacheEntry entry{plan.context, plan.tables, plan.strategy, now, plan.estimated_tokens};
  schema_index::RetrievalCacheGuard cache = schema_index::lock_retrieval_cache(state);
  // Room is made before the insert so that the map stays within 64 entries. The smallest creation
  // time goes first, however recently that entry was used.
  if (cache.map.size() >= kRetrievalCacheEntries) {
    auto oldest = cache.map.begin();
    for (auto it = cache.map.begin(); it != cache.map.end(); ++it) {
      if (it->second.created_at < oldest->second.created_at) oldest = it;
    }
    cache.map.erase(oldest);
  }
  cache.map.insert_or_assign(key, std::move(entry));
}

}  // namespace

std::string retrieval_index_key(const schema_index::SchemaRagIndex& index) {
  return index.indexed_at + "|" + std::to_string(index.tables.size()) + "|" +
         (index.embedding_ready ? "true" : "false") + "|all-cols-v2";
}

// An absent SQL context or intent gives the same key as a blank one, "0:". The query and history
// go in untrimmed, and the history in its given order, so a difference there makes another key.
std::string retrieval_cache_key(const RetrieveContextRequest& request, std::string_view index_key) {
  const std::string_view sql =
      request.sql_context ? core::trim_unicode_white_space(*request.sql_context) : std::string_view();
  const std::string_view intent =
      request.query_intent ? core::trim_unicode_white_space(*request.query_intent) : std::string_view();
  std::string key;
  append_field(key, request.connection_id);
  append_field(key, index_key);
  append_field(key, request.query);
  append_list(key, request.history);
  append_field(key, sql);
  append_list(key, sorted(request.focus_schemas));
  append_field(key, intent);
  // The focus tables change the plan, so a question asked again with other
  // focus tables must not be answered with the earlier plan.
  append_list(key, sorted(request.focus_tables));
  return key;
}

// A description made only of white space counts as missing.
std::vector<std::string> pending_enrichment_tables(const std::vector<std::string>& tables,
                                                   const schema_index::SchemaRagIndex& index) {
  std::vector<std::string> pending;
  for (const std::string& key : tables) {
    const auto entry = index.tables.find(key);
    if (entry == index.tables.end() || !schema_index::table_is_indexable(entry->second)) continue;
    const auto& enrichment = entry->second.enrichment;
    if (!enrichment || core::is_blank(enrichment->description)) pending.push_back(key);
  }
  return pending;
}

std::shared_ptr<PreparedWords> prepared_words_for_index(schema_index::SchemaIndexState& state,
                                                        const std::filesystem::path& profile_dir,
                                                        std::string_view connection_id,
                                                        const schema_index::SharedIndex& index) {
  // The companion is kept as a pointer to void and the cast below checks nothing, so the type made
  // here and the type cast to must stay the same.
  std::shared_ptr<void> kept = schema_index::index_companion(state, profile_dir, connection_id, index,
                                                             [] { return std::make_shared<PreparedWords>(); });
  // The retrieval is the only one to fill the cache entry's companion.
  if (kept) return std::static_pointer_cast<PreparedWords>(std::move(kept));
  return std::make_shared<PreparedWords>();
}

RetrievalPlan retrieve_context_task(schema_index::SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                    const RetrieveContextRequest& request, const RetrievalClock& clock) {
  schema_index::SharedIndex loaded = schema_index::load_schema_index(state, profile_dir, request.connection_id);
  if (!loaded) throw core::AppError::store(std::string(kIndexNotReady));
  // Kept by the cached index as loaded: a graph made afresh changes no word.
  std::shared_ptr<PreparedWords> words = prepared_words_for_index(state, profile_dir, request.connection_id, loaded);
  const schema_index::SharedIndex index = schema_index::ensure_relation_graph(std::move(loaded));
  const std::string key = retrieval_cache_key(request, retrieval_index_key(*index));
  if (std::optional<RetrievalPlan> hit = cached_answer(state, key, clock())) {
    // These two are read afresh because they can change while the entry is alive; the entry does
    // not store them.
    hit->embedder_warmed = schema_index::embedder_is_loaded(state);
    hit->pending_tables = pending_enrichment_tables(hit->tables, *index);
    return std::move(*hit);
  }
  RetrievalPlan plan = plan_retrieval(state, profile_dir, *index, request, RetrievalOptions{}, std::move(words));
  plan.pending_tables = pending_enrichment_tables(plan.tables, *index);
  // The clock is read again, so the entry's lifetime starts after planning and a slow planner run
  // does not shorten it.
  store_answer(state, key, plan, clock());
  return plan;
}

}  // namespace quorvel::ai::retrieval

/*
 * Chooses the tables to describe next, after bringing the stored index up to date.
 * index_after_bookkeeping does its loading, changing and saving under the connection's writer
 * lock, and takes the retry-mark mutex inside it. The selection then works on the returned index
 * after that lock is released. Tables are ranked by link counts taken over the whole index,
 * including tables that are not candidates themselves.
 */
#include "ai/enrichment/enrichment_selection.hpp"

#include <algorithm>

#include "core/unicode_text.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/legacy_catalog.hpp"
#include "schema_index/pending_profiles.hpp"

namespace quorvel::ai {
namespace {

namespace fs = std::filesystem;
using schema_index::TableIndexEntry;

std::string retry_mark(std::string_view connection_id) { return std::string(connection_id) + ":v4"; }

// An enrichment that is present but has all four of these fields empty counts the same as none.
bool holds_no_description(const TableIndexEntry& entry) {
  if (!entry.enrichment) return true;
  const schema_index::TableEnrichment& e = *entry.enrichment;
  return e.description.empty() && e.aliases.empty() && e.keywords.empty() && e.columns.empty();
}

// Once per connection and process: indexable tables given up while holding
// no description wait for enrichment again. Returns whether any changed.
bool give_new_chance(EnrichmentRetryMarks& retry_marks, std::string_view connection_id,
                     schema_index::SchemaRagIndex& index) {
  const std::lock_guard lock(retry_marks.mutex);
  // The mark is set before any table is looked at, so a pass that changes nothing still uses up
  // the connection's one chance.
  if (!retry_marks.marks.insert(retry_mark(connection_id)).second) return false;
  bool changed = false;
  for (auto& [key, entry] : index.tables) {
    // A table with 3 attempts and no description goes back to 0; one with 2 attempts, or with any
    // description text, keeps its count.
    if (!schema_index::table_is_indexable(entry) || entry.enrichment_attempts < 3 || !holds_no_description(entry)) {
      continue;
    }
    entry.enrichment_attempts = 0;
    changed = true;
  }
  return changed;
}

// Settles, gives the new chance and saves; returns the index as saved.
schema_index::SharedIndex index_after_bookkeeping(schema_index::SchemaIndexState& state,
                                                  EnrichmentRetryMarks& retry_marks, const fs::path& profile_dir,
                                                  std::string_view connection_id) {
  // `writer` must live to the end of the function: the load, the changes and the save form one
  // step, and another writer's save in between would be overwritten.
  const schema_index::IndexWriterLock writer = schema_index::lock_index_writer(state, profile_dir, connection_id);
  // Runs before the load, so that the index taken below can include what the import brought in.
  schema_index::import_legacy_catalog_if_needed(state, profile_dir, connection_id, writer);
  schema_index::SharedIndex shared =
      schema_index::take_schema_index_to_write(state, profile_dir, connection_id, writer);
  if (!shared) return nullptr;
  // `shared` is given up here and must not be read afterwards.
  schema_index::SchemaRagIndex index = schema_index::take_or_clone_schema_index(std::move(shared));
  bool changed = false;
  // The call stands left of || so that it runs for each entry; the other way round, the first
  // change would skip the rest. The same holds for give_new_chance below.
  for (auto& [key, entry] : index.tables) changed = schema_index::settle_unindexable_entry(entry) || changed;
  changed = give_new_chance(retry_marks, connection_id, index) || changed;
  if (changed) schema_index::save_schema_index(state, profile_dir, index);
  return std::make_shared<schema_index::SchemaRagIndex>(std::move(index));
}

}  // namespace

std::map<std::string, std::uint64_t> enrichment_link_counts(const schema_index::SchemaRagIndex& index) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& [key, entry] : index.tables) {
    counts[core::unicode_lower(key)] += entry.foreign_keys.size();
    for (const db::ForeignKeyInfo& key_info : entry.foreign_keys) {
      // A reference without a schema is taken to mean the schema of the table that holds the key.
      const std::string& schema = key_info.referenced_schema.empty() ? entry.schema : key_info.referenced_schema;
      // Both ends of a link gain: one key from sales.orders to customers adds 1 to sales.orders
      // and 1 to sales.customers, and a table referencing itself gains 2. The name built here must
      // have the form of the table keys, or the count reaches no table.
      ++counts[core::unicode_lower(schema + "." + key_info.referenced_table)];
    }
  }
  return counts;
}

std::vector<EnrichmentTable> select_enrichment_candidates(schema_index::SchemaIndexState& state,
                                                          EnrichmentRetryMarks& retry_marks,
                                                          const fs::path& profile_dir, std::string_view connection_id,
                                                          std::size_t limit) {
  const schema_index::SharedIndex index = index_after_bookkeeping(state, retry_marks, profile_dir, connection_id);
  if (!index) return {};
  const std::map<std::string, std::uint64_t> counts = enrichment_link_counts(*index);
  // The pointers refer to keys inside `index`, which therefore has to outlive `ranked`.
  std::vector<std::pair<std::uint64_t, const std::string*>> ranked;
  for (const auto& [key, entry] : index->tables) {
    if (!schema_index::table_is_indexable(entry) || !schema_index::entry_needs_enrichment(entry)) continue;
    const auto found = counts.find(core::unicode_lower(key));
    ranked.emplace_back(found == counts.end() ? 0 : found->second, &key);
  }
  // The key breaks ties so that equal counts give the same order on each run: (5, b), (9, c), (5,
  // a) becomes c, a, b.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return *a.second < *b.second;
  });
  // Cut only after sorting, so the least connected tables drop out and no metadata is built for
  // them.
  if (ranked.size() > limit) ranked.resize(limit);
  std::vector<EnrichmentTable> tables;
  tables.reserve(ranked.size());
  for (const auto& [count, key] : ranked) {
    tables.emplace_back(*key, schema_index::table_metadata_from_entry(index->tables.at(*key)));
  }
  return tables;
}

}  // namespace quorvel::ai

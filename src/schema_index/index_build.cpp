/*
 * Creates, rebuilds and updates the stored index of a connection. A build first compares the
 * payload with the stored index and returns early when they agree; otherwise build and update both
 * raise the indexing flag, take the writer lock, load the index again and change it in memory.
 * Keys whose entries are new, restructured or renamed collect in a `changed` set, which limits the
 * document refresh. Both then save through finish_and_save, and compute the returned status only
 * after the lock and flag are released.
 */
#include "schema_index/index_build.hpp"

#include <map>

#include "core/app_error.hpp"
#include "core/time_stamp.hpp"
#include "schema_index/business_rules.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/legacy_catalog.hpp"
#include "schema_index/relation_graph.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;

std::string metadata_key(const TableMetadata& table) { return table_key(table.schema, table.name); }

// Nothing changed: every indexable table is stored with the same hash or
// structure, and the index holds no other table.
bool takes_fast_path(const SchemaRagIndex& stored, const SchemaMetadataPayload& payload) {
  if (stored.version != kIndexVersion || stored.connection_id != payload.connection_id ||
      stored.db_type != payload.db_type || stored.database != payload.database) {
    return false;
  }
  // Counts the indexable payload tables, so that the last line notices stored tables the payload
  // lacks: 3 stored and 2 sent gives false even when both sent tables match.
  std::size_t count = 0;
  for (const TableMetadata& table : payload.tables) {
    if (!is_indexable_metadata(table)) continue;
    if (stored.tables.empty()) return false;
    ++count;
    const auto found = stored.tables.find(metadata_key(table));
    if (found == stored.tables.end()) return false;
    // The hash alone decides for nearly every table; a fresh entry (with its
    // document) is made only to compare structures when it differs.
    if (table_content_hash(table.name, table.table_type, table.columns, table.foreign_keys) ==
        found->second.content_hash) {
      continue;
    }
    if (!same_table_structure(found->second, new_entry_from_metadata(table))) return false;
  }
  return count == stored.tables.size();
}

// Documents of the selected entries with the connection's business rules,
// after the older semantic catalog filled what it can.
void refresh_rules_and_legacy(const fs::path& profile_dir, SchemaRagIndex& index, const std::set<std::string>* only) {
  // Stays empty when the load throws, so the refresh below still runs, only without rules.
  std::string rules_text;
  try {
    rules_text = load_business_rules(profile_dir, index.connection_id).text;
  } catch (const core::AppError&) {
    // Unreadable rules leave documents without rules; the rules' own
    // command reports the file.
  }
  const RulesMap rules = rules_by_table(rules_text);
  // The merge has to come before redocument_tables, which builds the texts from the entries as the
  // merge leaves them.
  if (const auto catalog = load_legacy_semantic_catalog(profile_dir, index.connection_id)) {
    merge_legacy_semantic_catalog(index, *catalog, only);
  }
  redocument_tables(index, rules, only);
}

// The starting point when nothing is stored. A build overwrites the database type and name at
// once; an update leaves these defaults in place, so a later build for another type or a named
// database does not take the fast path.
SchemaRagIndex new_index(const std::string& connection_id) {
  return SchemaRagIndex{.version = kIndexVersion,
                        .connection_id = connection_id,
                        .db_type = "postgresql",
                        .database = "",
                        .indexed_at = core::now_rfc3339_utc(),
                        .tables = {},
                        .graph = {},
                        .embedding_ready = false};
}

// Stamps, saves and evicts; the caller holds the writer lock.
void finish_and_save(SchemaIndexState& state, const fs::path& profile_dir, SchemaRagIndex index) {
  // Relations and readiness are derived from the entries, so they are computed here, after the
  // last change to tables, documents and vectors.
  index.graph = infer_relations(index.tables);
  refresh_embedding_ready(index);
  index.indexed_at = core::now_rfc3339_utc();
  // Copied because the index is moved into the save, while the eviction after it still needs the
  // id.
  const std::string connection_id = index.connection_id;
  save_schema_index_and_cache(state, profile_dir, std::move(index));
  evict_retrieval_cache_for_connection(state, connection_id);
}

// Puts a fresh entry for `table` under `key`, carrying the knowledge of
// `older` when the structure matches; notes the key when it did not.
void put_fresh_entry(SchemaRagIndex& index, const std::string& key, const TableMetadata& table,
                     const TableIndexEntry* older, std::set<std::string>& changed) {
  TableIndexEntry fresh = new_entry_from_metadata(table);
  // With no older entry the first test already marks the key and nothing is carried. When the
  // carry succeeds, the key stays out of `changed`, so the older document and its vectors survive
  // the refresh.
  if (older == nullptr || !carry_over_table_knowledge(fresh, *older)) changed.insert(key);
  index_tables_insert(index.tables, key, std::move(fresh));
}

}  // namespace

// A routine qualifies without columns; anything else with an empty column list is passed over by
// the build.
bool is_indexable_metadata(const TableMetadata& table) {
  return table_object_kind(table.table_type) == TableObjectKind::kRoutine || !table.columns.empty();
}

TableIndexEntry new_entry_from_metadata(const TableMetadata& table) {
  TableIndexEntry entry;
  entry.schema = table.schema;
  entry.name = table.name;
  entry.table_type = table.table_type;
  entry.columns = table.columns;
  entry.foreign_keys = table.foreign_keys;
  entry.indexes = table.indexes;
  // takes_fast_path and build_schema_index recompute this hash from the same four inputs and
  // compare it with the stored one. Changing the inputs here alone would make those comparisons
  // fail for unchanged tables.
  entry.content_hash = table_content_hash(table.name, table.table_type, table.columns, table.foreign_keys);
  entry.document = build_table_document(table.name, table.table_type, table.columns, table.foreign_keys, std::nullopt,
                                        nullptr, table.definition);
  return entry;
}

bool carry_over_table_knowledge(TableIndexEntry& fresh, const TableIndexEntry& older) {
  // The check comes before the first assignment, so on false `fresh` is left exactly as it was,
  // with its own new document.
  if (!same_table_structure(older, fresh)) return false;
  fresh.document = older.document;
  fresh.embedding = older.embedding;
  fresh.column_embeddings = older.column_embeddings;
  fresh.enrichment = older.enrichment;
  fresh.enrichment_attempts = older.enrichment_attempts;
  fresh.profile = older.profile;
  return true;
}

bool redocument_tables(SchemaRagIndex& index, const RulesMap& rules, const std::set<std::string>* only) {
  bool changed = false;
  for (auto& [key, entry] : index.tables) {
    // The loop walks the entries rather than `only`, so a key in `only` whose entry was erased is
    // simply ignored.
    if (only != nullptr && !only->contains(key)) continue;
    const auto found = rules.find(key);
    std::string document = build_entry_document(entry, found == rules.end() ? nullptr : &found->second);
    // An identical text keeps its vectors, which saves computing them again.
    if (document == entry.document) continue;
    entry.document = std::move(document);
    // The vectors were made for the previous text, so the table vector and the column vectors go
    // together with it.
    entry.embedding.reset();
    clear_column_embeddings(entry.column_embeddings);
    changed = true;
  }
  if (changed) index.embedding_ready = false;
  return changed;
}

SchemaIndexStatus build_schema_index(SchemaIndexState& state, const fs::path& profile_dir,
                                     const SchemaMetadataPayload& payload) {
  {
    // This check runs without the writer lock or the indexing flag. The inner scope drops this
    // reference to the index before the write path below takes it.
    const SharedIndex stored = load_schema_index(state, profile_dir, payload.connection_id);
    if (stored && takes_fast_path(*stored, payload)) {
      return compute_index_status(state, profile_dir, payload.connection_id);
    }
  }
  {
    // The block ends before the status is computed, so this call's own flag and lock are gone by
    // then. Being declared later, the writer lock is released before the flag is cleared.
    const IndexingFlag flag(state, payload.connection_id);
    const IndexWriterLock writer = lock_index_writer(state, profile_dir, payload.connection_id);
    SharedIndex stored = take_schema_index_to_write(state, profile_dir, payload.connection_id, writer);
    // Must be read here: `stored` is moved from just below and the version is overwritten after
    // that.
    const bool older_version = stored && stored->version != kIndexVersion;
    SchemaRagIndex index;
    if (stored) {
      index = take_or_clone_schema_index(std::move(stored));
    } else {
      // A first index starts from the payload as it is: its documents keep
      // their definitions until a later refresh.
      index = new_index(payload.connection_id);
      // These entries match the payload by hash, so the loops below find nothing to change and no
      // refresh runs for a first index.
      for (const TableMetadata& table : payload.tables) {
        if (is_indexable_metadata(table)) index_tables_insert(index.tables, metadata_key(table), new_entry_from_metadata(table));
      }
    }
    index.version = kIndexVersion;
    index.connection_id = payload.connection_id;
    index.db_type = payload.db_type;
    index.database = payload.database;

    std::set<std::string> payload_keys;
    for (const TableMetadata& table : payload.tables) {
      if (is_indexable_metadata(table)) payload_keys.insert(metadata_key(table));
    }
    std::set<std::string> changed;
    // A payload naming fewer tables than the index never shrinks it: it may
    // be a partial view of the schema.
    if (payload_keys.size() >= index.tables.size()) {
      std::erase_if(index.tables, [&](const auto& item) {
        if (payload_keys.contains(item.first)) return false;
        // Recorded although the entry goes, so that a removal alone also triggers the refresh.
        changed.insert(item.first);
        return true;
      });
    }
    for (const TableMetadata& table : payload.tables) {
      if (!is_indexable_metadata(table)) continue;
      const std::string key = metadata_key(table);
      const auto found = index.tables.find(key);
      if (found == index.tables.end()) {
        put_fresh_entry(index, key, table, nullptr, changed);
        continue;
      }
      if (table_content_hash(table.name, table.table_type, table.columns, table.foreign_keys) ==
          found->second.content_hash) {
        continue;
      }
      // Moved out because put_fresh_entry reads the older knowledge while it stores the new entry
      // under the same key. The hash differs here, but the knowledge is still carried over if the
      // structures compare equal.
      const TableIndexEntry older = std::move(found->second);
      put_fresh_entry(index, key, table, &older, changed);
    }
    // An index from another version gets all its documents rebuilt; otherwise only the changed
    // keys are. With neither, the documents stay, but the index is still stamped and saved.
    if (older_version) {
      refresh_rules_and_legacy(profile_dir, index, nullptr);
    } else if (!changed.empty()) {
      refresh_rules_and_legacy(profile_dir, index, &changed);
    }
    finish_and_save(state, profile_dir, std::move(index));
  }
  return compute_index_status(state, profile_dir, payload.connection_id);
}

SchemaIndexStatus update_schema_index(SchemaIndexState& state, const fs::path& profile_dir,
                                      const SchemaIndexUpdateRequest& request) {
  {
    const IndexingFlag flag(state, request.connection_id);
    const IndexWriterLock writer = lock_index_writer(state, profile_dir, request.connection_id);
    SharedIndex stored = take_schema_index_to_write(state, profile_dir, request.connection_id, writer);
    // The version, database type and database name stay as loaded; unlike the build, an update
    // does not set them.
    SchemaRagIndex index = stored ? take_or_clone_schema_index(std::move(stored)) : new_index(request.connection_id);
    std::map<std::string, const TableMetadata*> metadata;
    // The map points into `request.tables`, which outlives it. When two tables share a key, the
    // later one wins.
    for (const TableMetadata& table : request.tables) metadata.insert_or_assign(metadata_key(table), &table);
    std::set<std::string> changed;
    // Changes apply in order to the same index, so each one sees the result of those before it.
    for (const SchemaTableChange& change : request.changes) {
      switch (change.kind) {
        case TableChangeKind::kAdd:
        case TableChangeKind::kRefresh: {
          const std::string key = table_key(change.schema, change.name);
          const auto table = metadata.find(key);
          // Without metadata for the key the change is skipped, and an entry already stored stays
          // untouched.
          if (table == metadata.end()) break;
          const auto found = index.tables.find(key);
          std::optional<TableIndexEntry> older;
          if (found != index.tables.end()) older = std::move(found->second);
          put_fresh_entry(index, key, *table->second, older ? &*older : nullptr, changed);
          break;
        }
        case TableChangeKind::kRemove:
          // Removing an unknown table does nothing. The key is not noted as changed, since no
          // document is left to rebuild; finish_and_save infers the relations again without the
          // table.
          index.tables.erase(table_key(change.schema, change.name));
          break;
        case TableChangeKind::kRename: {
          std::optional<TableIndexEntry> older;
          // The old entry is taken out before the metadata lookup, so its knowledge can move to
          // the new key. If the old name is not indexed, the new entry starts without knowledge.
          if (auto found = index.tables.find(table_key(change.schema, change.old_name)); found != index.tables.end()) {
            older = std::move(found->second);
            index.tables.erase(found);
          }
          const std::string key = table_key(change.schema, change.new_name);
          const auto table = metadata.find(key);
          // Metadata is looked up under the new name. Without it, the old entry is already gone
          // and none is added in its place.
          if (table == metadata.end()) break;
          put_fresh_entry(index, key, *table->second, older ? &*older : nullptr, changed);
          // The carried document still names the old table: rebuild it
          // (its vectors go, its enrichment, attempts and profile stay).
          changed.insert(key);
          break;
        }
      }
    }
    if (!changed.empty()) refresh_rules_and_legacy(profile_dir, index, &changed);
    finish_and_save(state, profile_dir, std::move(index));
  }
  return compute_index_status(state, profile_dir, request.connection_id);
}

}  // namespace quorvel::schema_index

/*
 * Works out what has changed between a repository's stored snapshot and the live schema.
 * resolve_live_snapshot picks the live side, and compute_pending_changes then checks its size,
 * repairs the stored side, diffs the two and groups the result by object. Both apply the same
 * half-size rule to a suspiciously small snapshot, but the first answers with a new capture and
 * the second with an error. Scope narrows only copies of the stored snapshot, so the file keeps
 * its tables from other schemas.
 */
#include "schema/publish/pending_changes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "schema/diff/diff_rules.hpp"
#include "schema/diff/semantic_diff.hpp"
#include "schema/diff/table_comparison.hpp"
#include "schema/published_versions.hpp"
#include "schema/repo_files.hpp"

namespace quorvel::schema {
namespace {

bool is_mysql_family(db::DbType type) { return type == db::DbType::kMysql || type == db::DbType::kMariadb; }

// Keeps a failed or partial read from appearing as a mass drop. With 10 stored tables, 5 live ones
// pass and 4 throw. Doubling the live count avoids rounding: 2 live of 5 stored is refused, while
// comparing with 5 / 2 = 2 would let it through. With nothing stored, any capture passes.
void check_capture_complete(std::size_t live_count, std::size_t stored_count) {
  if (stored_count == 0) return;
  if (live_count == 0) throw core::AppError::store(std::string(kEmptyCaptureMessage));
  if (2 * live_count < stored_count) {
    throw core::AppError::store(fmt::format("La introspección solo encontró {} tablas de {} en el snapshot. No se "
                                            "marcarán drops masivos; reintenta o revisa la conexión.",
                                            live_count, stored_count));
  }
}

// The map points into `live`, which must outlive it and not be resized meanwhile. When two tables
// share a key, the first one stays.
std::unordered_map<std::string, const SchemaSnapshotTable*> live_by_key(const std::vector<SchemaSnapshotTable>& live) {
  std::unordered_map<std::string, const SchemaSnapshotTable*> by_key;
  for (const SchemaSnapshotTable& table : live) by_key.try_emplace(table_key(table), &table);
  return by_key;
}

// Operations keep their diff order inside a group, while the ordered map sorts the groups by name.
std::vector<PendingChangeGroup> group_by_object(const std::vector<SchemaOperation>& operations,
                                                const std::vector<SchemaSnapshotTable>& live) {
  std::unordered_map<std::string, const SchemaSnapshotTable*> by_name;
  for (const SchemaSnapshotTable& table : live) by_name.try_emplace(core::ascii_lower(table.name), &table);
  std::map<std::string, std::vector<SchemaOperation>> grouped;
  for (const SchemaOperation& operation : operations) {
    const std::string table = object_path_table_part(operation.object_path);
    const auto found = by_name.find(core::ascii_lower(table));
    // A table dropped from the database has no live entry to take a qualified name from, so its
    // group is named by the table part of the path.
    const std::string name = found == by_name.end() ? table : qualified_table_name(*found->second);
    grouped[name].push_back(operation);
  }
  std::vector<PendingChangeGroup> groups;
  for (auto& [name, members] : grouped) {
    groups.push_back(PendingChangeGroup{.object_name = name, .operations = std::move(members)});
  }
  return groups;
}

}  // namespace

bool schema_in_scope(const store::ConnectionRecord& connection, std::string_view schema) {
  // A configured schema setting decides alone; the database name is not looked at then, even on
  // MySQL.
  if (configured_schemas(connection.schema)) return schema_is_selected(connection.schema, schema);
  if (is_mysql_family(connection.db_type)) {
    // On MySQL and MariaDB a schema is a database, so the connection's own database is the natural
    // scope. Spaces around it and ASCII case do not count: " Shop " admits "shop".
    const std::string_view database = core::trim_unicode_white_space(connection.database);
    return database.empty() || core::equals_ignoring_ascii_case(database, schema);
  }
  return true;
}

// The header fields are copied one by one, so a field added to SchemaSnapshot must be added here
// too, or scoped copies will lose it.
SchemaSnapshot restrict_snapshot_to_scope(const SchemaSnapshot& snapshot, const store::ConnectionRecord& connection) {
  SchemaSnapshot scoped{.version = snapshot.version,
                        .exported_at = snapshot.exported_at,
                        .db_type = snapshot.db_type,
                        .database = snapshot.database,
                        .connection_id = snapshot.connection_id};
  for (const SchemaSnapshotTable& table : snapshot.tables) {
    if (schema_in_scope(connection, table.schema)) scoped.tables.push_back(table);
  }
  return scoped;
}

// MySQL can create an index for a foreign key by itself and name it after the constraint; such an
// index is part of the key, not a separate object. compute_pending_changes cleans only the stored
// side this way, since resolve_live_snapshot has already cleaned the live one.
bool drop_fk_named_indexes(std::vector<SchemaSnapshotTable>& tables) {
  bool changed = false;
  for (SchemaSnapshotTable& table : tables) {
    std::vector<db::IndexInfo> kept = non_foreign_key_indexes(table.foreign_keys, table.indexes);
    if (kept.size() < table.indexes.size()) changed = true;
    table.indexes = std::move(kept);
  }
  return changed;
}

// Stored tables without a live partner, and keys without a live namesake, stay as they are for the
// diff to report.
bool align_fk_actions_with_live(std::vector<SchemaSnapshotTable>& stored,
                                const std::vector<SchemaSnapshotTable>& live) {
  const auto by_key = live_by_key(live);
  bool changed = false;
  for (SchemaSnapshotTable& table : stored) {
    const auto partner = by_key.find(table_key(table));
    if (partner == by_key.end()) continue;
    for (db::ForeignKeyInfo& key : table.foreign_keys) {
      const auto& live_keys = partner->second->foreign_keys;
      const auto live_key = std::find_if(live_keys.begin(), live_keys.end(), [&](const db::ForeignKeyInfo& other) {
        return core::equals_ignoring_ascii_case(other.name, key.name);
      });
      if (live_key == live_keys.end()) continue;
      // Both tests are needed: a key whose core differs is a real change and must stay visible to
      // the diff, and an equal key must not set `changed`, which would cause a needless rewrite of
      // the file.
      if (foreign_key_core_equal(key, *live_key) && !foreign_keys_equal(key, *live_key)) {
        key = *live_key;
        changed = true;
      }
    }
  }
  return changed;
}

SchemaSnapshot resolve_live_snapshot(std::string_view project_path, const store::ConnectionRecord& connection,
                                     const std::optional<SchemaSnapshot>& sent, const CaptureLiveSchema& capture) {
  std::optional<SchemaSnapshot> stored;
  try {
    const SchemaRepoPaths paths = open_schema_repo_paths(project_path);
    // The error_code overload makes a failing file system check count as no stored snapshot
    // instead of throwing an exception the handler below does not catch.
    std::error_code missing;
    if (std::filesystem::exists(paths.snapshot, missing)) {
      stored = restrict_snapshot_to_scope(read_schema_snapshot_file(paths.snapshot), connection);
    }
  } catch (const core::AppError&) {
    // Without a readable stored snapshot there is nothing to judge the sent
    // snapshot against; it is taken as it is.
  }
  if (sent) {
    SchemaSnapshot given = *sent;
    drop_fk_named_indexes(given.tables);
    given = restrict_snapshot_to_scope(given, connection);
    // Without a stored snapshot the count is 0 and any sent one is accepted. With 7 stored tables,
    // a sent snapshot of 4 is used, while one of 3 (6 < 7) leads to a capture.
    const std::size_t stored_count = stored ? stored->tables.size() : 0;
    const bool too_small = stored_count > 0 && (given.tables.empty() || 2 * given.tables.size() < stored_count);
    if (!too_small) return given;
  }
  // The new capture is not measured here; compute_pending_changes refuses it if it is too small as
  // well.
  SchemaSnapshot captured = capture();
  drop_fk_named_indexes(captured.tables);
  return restrict_snapshot_to_scope(captured, connection);
}

PendingChangesResult compute_pending_changes(SchemaRepoLocks& locks, std::string_view project_path,
                                             const db::EngineInfo& engine, const store::ConnectionRecord& connection,
                                             const SchemaSnapshot& live) {
  const SchemaSnapshot scoped_live = restrict_snapshot_to_scope(live, connection);
  const auto live_count = static_cast<std::uint32_t>(scoped_live.tables.size());
  std::optional<SchemaSnapshot> baseline = read_baseline_for(project_path, scoped_live);
  // The first run has nothing to compare with, so the scoped live schema becomes the baseline and
  // only the table count is reported.
  if (!baseline) {
    establish_baseline(locks, project_path, scoped_live, "system");
    return PendingChangesResult{.live_table_count = live_count};
  }
  SchemaSnapshot& stored = *baseline;
  // Both counts cover the same schemas. The check must stay ahead of the repairs, so that an
  // incomplete capture throws before the stored file is rewritten.
  check_capture_complete(scoped_live.tables.size(), restrict_snapshot_to_scope(stored, connection).tables.size());

  // Keys and indexes are never copied from the live side into a stored
  // snapshot that has none: a schema whose first index or key was just made
  // would have it taken over silently and never published.
  bool repaired = drop_fk_named_indexes(stored.tables);
  // The call stands left of `||` so that it runs every time; with `repaired` first, a dropped
  // index would skip the alignment.
  repaired = align_fk_actions_with_live(stored.tables, scoped_live.tables) || repaired;
  // Writes the whole snapshot, not the scoped copy, which would erase the tables of other schemas
  // from the file.
  if (repaired) write_schema_snapshot_file(project_path, stored);

  const SchemaSnapshot scoped_stored = restrict_snapshot_to_scope(stored, connection);
  std::vector<SchemaOperation> operations = compute_semantic_diff(scoped_stored.tables, scoped_live.tables, engine);
  // Initializers run in the order written: the count and the groups read `operations` before it is
  // moved into the result. Setting `.operations` earlier would leave them with a moved-from list.
  PendingChangesResult result{.has_pending = !operations.empty(),
                              .pending_count = static_cast<std::uint32_t>(operations.size()),
                              .groups = group_by_object(operations, scoped_live.tables),
                              .operations = std::move(operations),
                              .live_table_count = live_count};
  return result;
}

}  // namespace quorvel::schema

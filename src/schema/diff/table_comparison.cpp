/*
 * Turns a stored table list and a live schema into per-table statements, and decides whether the
 * repository's snapshot may serve as the stored side at all. Both lists are reduced to one table
 * per key and paired, and each pairing group goes through its own generator for creating, dropping
 * or altering. The results are gathered by one helper that keeps the name lists, the flat
 * statement list and the per-table entries in step. The drift check loads and vets the snapshot
 * first and runs the comparison only when it passes.
 */
#include "schema/diff/table_comparison.hpp"

#include <filesystem>
#include <unordered_map>

#include "core/unicode_text.hpp"
#include "db/ddl/alter_columns.hpp"
#include "db/ddl/create_table.hpp"
#include "db/ddl/index_foreign_key_statements.hpp"
#include "db/ddl/object_statements.hpp"
#include "schema/diff/diff_rules.hpp"
#include "schema/diff/semantic_diff.hpp"
#include "schema/repo_files.hpp"

namespace quorvel::schema {
namespace {

using Statements = std::vector<std::string>;

// One entry per table key in order of first appearance, holding the later
// table of that key.
std::vector<std::pair<std::string, const SchemaSnapshotTable*>> keyed_tables(
    const std::vector<SchemaSnapshotTable>& tables) {
  std::vector<std::pair<std::string, const SchemaSnapshotTable*>> keyed;
  std::unordered_map<std::string, std::size_t> position;
  for (const SchemaSnapshotTable& table : tables) {
    std::string key = table_key(table);
    // emplace leaves an existing key alone and hands back its index, so a repeated key overwrites
    // the table but keeps its first place. Tables with keys a, b, a give two entries: a pointing
    // at the third table, then b at the second. Indexes are stored because they stay valid while
    // the vector grows.
    const auto [found, inserted] = position.emplace(key, keyed.size());
    if (inserted) {
      keyed.emplace_back(std::move(key), &table);
    } else {
      keyed[found->second].second = &table;
    }
  }
  return keyed;
}

// Views and routines go out as their own definition, which yields no statements when it is blank.
// Tables get the create statement first and the indexes and foreign keys after it, since those
// refer to a table that must already exist.
Statements created_statements(db::DbType engine, const SchemaSnapshotTable& table) {
  if (object_class_of(table.table_type) != ObjectClass::kTable) return definition_statement(table);
  const db::ddl::DdlDialect dialect = db::engine_kind_of_type(engine);
  Statements statements{db::ddl::build_create_table_from_snapshot(engine, table.schema, table.name, table.columns)};
  for (std::string& statement :
       db::ddl::build_create_table_constraints(dialect, table.schema, table.name,
                                               foreign_key_definitions_of(table.foreign_keys),
                                               index_definitions_of(table.indexes))) {
    statements.push_back(std::move(statement));
  }
  return statements;
}

Statements dropped_statements(db::DbType engine, const SchemaSnapshotTable& table) {
  return {db::ddl::build_drop_object_statements(db::engine_kind_of_type(engine), table.schema, table.name,
                                                table.table_type)};
}

// The stored side is always the starting point and the live side the goal; swapping the arguments
// would generate the reverse change. An empty result means there is nothing to report for this
// pair.
Statements changed_statements(db::DbType engine, const SchemaSnapshotTable& stored,
                              const SchemaSnapshotTable& live) {
  const db::ddl::DdlDialect dialect = db::engine_kind_of_type(engine);
  if (object_class_of(live.table_type) != ObjectClass::kTable) {
    const std::string definition = live.definition.value_or("");
    const std::string before = stored.definition.value_or("");
    // A blank definition on either side gives nothing to compare, so it counts as unchanged rather
    // than as a change. Otherwise the normalized texts decide, while the statements below are
    // built from the live text as it stands.
    if (core::trim_unicode_white_space(definition).empty() || core::trim_unicode_white_space(before).empty() ||
        normalize_definition_text(definition) == normalize_definition_text(before)) {
      return {};
    }
    return db::ddl::build_apply_definition_statements(dialect, live.schema, live.name, live.table_type, definition,
                                                      true);
  }
  // Detected renames are passed in with the live columns, so that the generator can tell a renamed
  // column from a dropped one plus a new one.
  Statements statements = db::ddl::build_alter_table_from_catalog(
      engine, live.schema, live.name, stored_column_definitions(stored.columns),
      live_column_definitions(live.columns, detect_column_renames(stored.columns, live.columns)));
  // Appended after the column statements, so a new index or foreign key can refer to a column that
  // those statements add.
  for (std::string& statement : db::ddl::build_index_and_foreign_key_changes(
           dialect, live.schema, live.name, foreign_key_definitions_of(stored.foreign_keys),
           foreign_key_definitions_of(live.foreign_keys), index_definitions_of(stored.indexes),
           index_definitions_of(live.indexes))) {
    statements.push_back(std::move(statement));
  }
  return statements;
}

// The name and the statements are copied into the summary and the flat list before they are moved
// into the table entry; moving first would leave the copies empty. The flat list is therefore the
// entries' statements joined in report order.
void add_entry(SnapshotDiffResult& result, std::vector<std::string>& names, std::string qualified_name,
               std::string change_type, Statements statements) {
  names.push_back(qualified_name);
  result.statements.insert(result.statements.end(), statements.begin(), statements.end());
  result.table_diffs.push_back(TableDiff{.qualified_name = std::move(qualified_name),
                                         .change_type = std::move(change_type),
                                         .statements = std::move(statements)});
}

// A value missing on either side is unknown, not different, so it never rejects a snapshot.
bool differs_when_both_set(const std::optional<std::string>& stored, const std::optional<std::string>& live) {
  return stored && live && *stored != *live;
}

}  // namespace

TablePairing pair_snapshot_tables(const std::vector<SchemaSnapshotTable>& stored,
                                  const std::vector<SchemaSnapshotTable>& live) {
  const auto stored_keyed = keyed_tables(stored);
  const auto live_keyed = keyed_tables(live);
  // The keys are already unique here, so building the maps loses no entry. The maps serve only for
  // lookup; the order of the result comes from the keyed lists.
  std::unordered_map<std::string, const SchemaSnapshotTable*> stored_by_key(stored_keyed.begin(), stored_keyed.end());
  std::unordered_map<std::string, const SchemaSnapshotTable*> live_by_key(live_keyed.begin(), live_keyed.end());
  TablePairing pairing;
  for (const auto& [key, table] : live_keyed) {
    if (!stored_by_key.contains(key)) pairing.added.push_back(table);
  }
  for (const auto& [key, table] : stored_keyed) {
    const auto partner = live_by_key.find(key);
    if (partner == live_by_key.end()) {
      pairing.removed.push_back(table);
    } else {
      pairing.common.emplace_back(table, partner->second);
    }
  }
  return pairing;
}

SnapshotDiffResult diff_snapshots(const std::vector<SchemaSnapshotTable>& stored, const SchemaSnapshot& live) {
  const TablePairing pairing = pair_snapshot_tables(stored, live.tables);
  SnapshotDiffResult result;
  for (const SchemaSnapshotTable* table : pairing.added) {
    add_entry(result, result.summary.tables_added, qualified_table_name(*table), "added",
              created_statements(live.db_type, *table));
  }
  for (const SchemaSnapshotTable* table : pairing.removed) {
    add_entry(result, result.summary.tables_removed, qualified_table_name(*table), "removed",
              dropped_statements(live.db_type, *table));
  }
  for (const auto& [stored_table, live_table] : pairing.common) {
    Statements statements = changed_statements(live.db_type, *stored_table, *live_table);
    // Tables present on both sides count as modified only if a generator produced something. Added
    // and removed tables are recorded even with no statements.
    if (statements.empty()) continue;
    add_entry(result, result.summary.tables_modified, qualified_table_name(*live_table), "modified",
              std::move(statements));
  }
  // Drift follows the entries, not the statements: an added view with a blank definition has no
  // statements but still sets the flag.
  result.has_drift = !result.table_diffs.empty();
  // Counts the live list as given, before tables with the same key are merged.
  result.live_table_count = static_cast<std::uint32_t>(live.tables.size());
  return result;
}

std::optional<SchemaSnapshot> read_baseline_for(std::string_view project_path, const SchemaSnapshot& live) {
  const SchemaRepoPaths paths = open_schema_repo_paths(project_path);
  // The error code overload keeps the existence test from throwing; a failed test reads as no
  // snapshot.
  std::error_code missing;
  if (!std::filesystem::exists(paths.snapshot, missing)) return std::nullopt;
  SchemaSnapshot stored = read_schema_snapshot_file(paths.snapshot);
  // An empty database name on either side matches anything. Stored "shop" against live "" passes,
  // against live "crm" it is rejected.
  const bool other_database = !stored.database.empty() && !live.database.empty() && stored.database != live.database;
  if (differs_when_both_set(stored.connection_id, live.connection_id) || other_database ||
      core::trim_unicode_white_space(stored.exported_at).empty()) {
    return std::nullopt;
  }
  return stored;
}

SnapshotDiffResult check_repo_drift(std::string_view project_path, const SchemaSnapshot& live) {
  const std::optional<SchemaSnapshot> stored = read_baseline_for(project_path, live);
  if (!stored) {
    // The drift flag stays false here because nothing was compared, so callers must look at
    // needs_baseline before reading it as "no changes".
    return SnapshotDiffResult{.needs_baseline = true,
                              .live_table_count = static_cast<std::uint32_t>(live.tables.size())};
  }
  return diff_snapshots(stored->tables, live);
}

}  // namespace quorvel::schema

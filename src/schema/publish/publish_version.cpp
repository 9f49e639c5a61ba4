/*
 * Turns pending changes into a recorded version. publish_pending_changes takes the repository
 * lock, makes a baseline if there is none, and otherwise lets select_and_collect compute the
 * changes, choose operations and gather their SQL. A full publish stores the live snapshot with
 * the operations' own statements. A partial one applies the chosen operations to the stored
 * snapshot and rebuilds the column ALTERs to match. A dry run returns before the new snapshot and
 * version are written.
 */
#include "schema/publish/publish_version.hpp"

#include <algorithm>
#include <set>

#include "core/app_error.hpp"
#include "core/time_stamp.hpp"
#include "core/unicode_text.hpp"
#include "db/ddl/alter_columns.hpp"
#include "schema/diff/diff_rules.hpp"
#include "schema/diff/semantic_diff.hpp"
#include "schema/diff/table_comparison.hpp"
#include "schema/publish/apply_operations.hpp"
#include "schema/publish/pending_changes.hpp"
#include "schema/publish/statement_order.hpp"
#include "schema/published_versions.hpp"
#include "schema/repo_files.hpp"

namespace quorvel::schema {
namespace {

// For select_operations an empty list is the same as no list: neither filters anything.
bool given(const auto& list) { return list && !list->empty(); }

// Builds one table's ALTER from its stored columns to those it has once the chosen operations are
// applied. If live adds columns `a` and `b` and only `a` is chosen, the target holds `a` alone,
// and so does the ALTER.
std::vector<std::string> column_group_statements(const std::vector<SchemaSnapshotTable>& stored,
                                                 const std::vector<SchemaSnapshotTable>& live, db::DbType engine,
                                                 const std::string& table,
                                                 const std::vector<SchemaOperation>& operations) {
  const SchemaSnapshotTable* stored_table = find_table_by_name(stored, table);
  const SchemaSnapshotTable* live_table = find_table_by_name(live, table);
  // A table missing on either side is being created or dropped as a whole, so there is no pair of
  // column lists to alter between.
  if (!stored_table || !live_table) return {};
  SchemaSnapshot after{.tables = {*stored_table}};
  // Works on a one-table copy, leaving `stored` untouched. A failure gives no statements here;
  // publish_pending_changes applies the selection again and throws if that fails.
  if (apply_operations_to_snapshot(after, SchemaSnapshot{.tables = {*live_table}}, operations)) return {};
  const std::vector<db::ColumnInfo>& columns = after.tables.front().columns;
  // Renames stay renames: recording a drop and an add would empty the
  // column on every database the version is applied to.
  return db::ddl::build_alter_table_from_catalog(
      engine, stored_table->schema, stored_table->name, stored_column_definitions(stored_table->columns),
      live_column_definitions(columns, detect_column_renames(stored_table->columns, columns)));
}

PublishResult baseline_dry_run() { return PublishResult{.dry_run = true, .was_baseline = true}; }

// What a publish or a preview needs from one computation. `stored` is the base on which a partial
// publish builds its next snapshot.
struct Selected {
  std::vector<SchemaOperation> operations{};
  std::vector<std::string> statements{};
  SchemaSnapshot stored{};
};

Selected select_and_collect(SchemaRepoLocks& locks, const PublishInput& input, const SchemaSnapshot& live) {
  const PendingChangesResult pending =
      compute_pending_changes(locks, input.project_path, input.engine, input.connection, live);
  if (pending.operations.empty()) throw core::AppError::store("No hay cambios pendientes");
  Selected selected{.operations =
                        select_operations(pending.operations, input.object_names, input.operation_orders)};
  // Read only now because compute_pending_changes may have just rewritten this file with its
  // repairs. It is the whole snapshot, not narrowed to scope, so a partial publish keeps the
  // tables of other schemas.
  selected.stored = read_schema_snapshot_file(open_schema_repo_paths(input.project_path).snapshot);
  // Mere presence of a list picks the partial path, so an empty list selects everything yet still
  // goes this way. publish_pending_changes tests the same condition and the two must agree, or the
  // recorded statements and snapshot would be built in different ways.
  if (input.object_names || input.operation_orders) {
    selected.statements =
        partial_publish_statements(selected.stored.tables, live.tables, input.engine, selected.operations);
  } else {
    selected.statements = ordered_statements(selected.operations);
  }
  return selected;
}

}  // namespace

// The two filters add up: an operation is taken if its table is named or its order is listed.
// Without filters the operations come back as they were, unsorted.
std::vector<SchemaOperation> select_operations(const std::vector<SchemaOperation>& operations,
                                               const std::optional<std::vector<std::string>>& object_names,
                                               const std::optional<std::vector<std::uint32_t>>& operation_orders) {
  if (!given(object_names) && !given(operation_orders)) return operations;
  std::vector<std::string> names;
  if (object_names) {
    for (const std::string& name : *object_names) names.push_back(core::unicode_lower(name));
  }
  const std::set<std::uint32_t> orders =
      operation_orders ? std::set<std::uint32_t>(operation_orders->begin(), operation_orders->end())
                       : std::set<std::uint32_t>{};
  std::vector<SchemaOperation> selection;
  for (const SchemaOperation& operation : operations) {
    const std::string table = core::unicode_lower(object_path_table_part(operation.object_path));
    const bool by_name = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      // Both "orders" and "public.orders" select table "orders". The dot in the suffix keeps
      // "reorders" from matching.
      return name == table || name.ends_with("." + table);
    });
    // The numbers are the operations' own `order` values, not positions in the list.
    if (by_name || orders.contains(operation.order)) selection.push_back(operation);
  }
  // Filters that match nothing are an error, so no version without operations gets recorded.
  if (selection.empty()) throw core::AppError::store("No hay cambios seleccionados para publicar");
  // Equal orders keep the sequence of the diff.
  std::stable_sort(selection.begin(), selection.end(),
                   [](const SchemaOperation& a, const SchemaOperation& b) { return a.order < b.order; });
  return selection;
}

// Column operations are gathered per table because one ALTER has to reflect all the chosen changes
// of that table together. Other kinds are not rebuilt here and reach ordered_statements through
// the selection alone.
std::vector<std::string> partial_publish_statements(const std::vector<SchemaSnapshotTable>& stored,
                                                    const std::vector<SchemaSnapshotTable>& live,
                                                    const db::EngineInfo& engine,
                                                    const std::vector<SchemaOperation>& selection) {
  // A vector rather than a map, so tables keep the order in which they first appear: operations on
  // b, a, b give the groups b with two and a with one.
  std::vector<std::pair<std::string, std::vector<SchemaOperation>>> column_groups;
  for (const SchemaOperation& operation : selection) {
    if (!is_column_operation(operation.kind)) continue;
    const std::string table = object_path_table_part(operation.object_path);
    auto group = std::find_if(column_groups.begin(), column_groups.end(),
                              [&](const auto& entry) { return entry.first == table; });
    // insert returns the position of the new entry; the old iterator would not survive a
    // reallocation.
    if (group == column_groups.end()) group = column_groups.insert(column_groups.end(), {table, {}});
    group->second.push_back(operation);
  }
  std::vector<std::string> columns;
  for (const auto& [table, operations] : column_groups) {
    for (std::string& statement : column_group_statements(stored, live, engine.engine, table, operations)) {
      columns.push_back(std::move(statement));
    }
  }
  return ordered_statements(selection, &columns);
}

PublishResult publish_pending_changes(SchemaRepoLocks& locks, const PublishInput& input, const SchemaSnapshot& live) {
  // From the pending changes to the recorded version under one hold: a
  // publication running beside this one would otherwise compute the same
  // changes from the same stored snapshot and record them a second time.
  const auto lock = lock_schema_repo(locks, input.project_path);
  // Must come before select_and_collect: without a baseline, compute_pending_changes would create
  // one as "system", even in a dry run, and the empty result would then be thrown as no pending
  // changes.
  if (!read_baseline_for(input.project_path, live)) {
    if (input.dry_run) return baseline_dry_run();
    return establish_baseline(locks, input.project_path, live, input.published_by);
  }
  Selected selected = select_and_collect(locks, input, live);
  if (input.dry_run) {
    // A forecast that reserves nothing: with current version 4 it reports 5, and another publish
    // may take that number first.
    return PublishResult{.version = read_versions_manifest(input.project_path).current_version + 1,
                         .operations = std::move(selected.operations),
                         .statements = std::move(selected.statements),
                         .dry_run = true};
  }
  SchemaSnapshot next = live;
  if (input.object_names || input.operation_orders) {
    // Starting from the stored snapshot keeps unselected changes out of the file, so they are
    // still pending next time.
    next = selected.stored;
    if (std::optional<std::string> failure = apply_operations_to_snapshot(next, live, selected.operations)) {
      // Thrown before the write below, so a partly changed `next` does not reach the file.
      throw core::AppError::store(*failure);
    }
  }
  write_schema_snapshot_file(input.project_path, next);
  // The record takes copies of the operations and statements because the result below moves them
  // out; moving them here would return empty lists to the caller.
  const std::uint32_t version =
      record_next_version(locks, input.project_path,
                          PublishedVersionRecord{.published_at = core::now_rfc3339_utc(),
                                                 .published_by = input.published_by,
                                                 .name = normalize_version_name(input.version_name),
                                                 .operations = selected.operations,
                                                 .statements = selected.statements,
                                                 .snapshot = next});
  return PublishResult{.version = version,
                       .operations = std::move(selected.operations),
                       .statements = std::move(selected.statements),
                       .snapshot_updated = true};
}

// Shares the publish path up to the statements, so it throws the same errors when nothing is
// pending or selected. It can still write: compute_pending_changes may establish a baseline or
// save repairs to the stored snapshot.
std::vector<std::string> preview_publish_statements(SchemaRepoLocks& locks, const PublishInput& input,
                                                    const SchemaSnapshot& live) {
  return select_and_collect(locks, input, live).statements;
}

}  // namespace quorvel::schema

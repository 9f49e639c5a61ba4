/*
 * Brings a stored snapshot up to the live one for a chosen set of operations, changing only the
 * in-memory record and running no statements. Operations are sorted by their order and dispatched
 * by kind to a small class that finds the object in both snapshots and copies or removes the
 * matching part. An operation says only what to touch; apart from the old name in a rename label,
 * the new content comes from the live snapshot. Each step returns an error text or nothing, and
 * the first error ends the run before the snapshot is stamped.
 */
#include "schema/publish/apply_operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/ascii_text.hpp"
#include "core/time_stamp.hpp"
#include "core/unicode_text.hpp"
#include "schema/diff/semantic_diff.hpp"

namespace quorvel::schema {
namespace {

// For these two groups the whole object path is the object's name; the column, key and index kinds
// use its table and item parts instead.
const std::set<std::string> kObjectAdds{"add_table", "add_view", "add_routine"};
const std::set<std::string> kObjectDrops{"drop_table", "drop_view", "drop_routine"};

// Returns the first match, ignoring ASCII case, or null. The pointer refers into the vector, so it
// must not be used after an insertion or removal there.
template <typename Item>
const Item* find_named(const std::vector<Item>& items, std::string_view name) {
  const auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) {
    return core::equals_ignoring_ascii_case(item.name, name);
  });
  return found == items.end() ? nullptr : &*found;
}

// Removes every match and does nothing when there is none, which is why dropping something already
// gone succeeds.
template <typename Item>
void remove_named(std::vector<Item>& items, std::string_view name) {
  std::erase_if(items, [&](const Item& item) { return core::equals_ignoring_ascii_case(item.name, name); });
}

// The old name a rename label carries before its arrow ("~ Column a → b").
std::string renamed_from(const std::string& label, const std::string& new_name) {
  const std::size_t arrow = label.find("→");
  if (arrow == std::string::npos) return new_name;
  // Trimming first matters: in "~ Column a → b" the text before the arrow ends in a blank, and
  // without the trim the last blank would be that one and the name would come out empty. Trimmed
  // to "~ Column a", the last blank precedes "a".
  const std::string_view before = core::trim_unicode_white_space(std::string_view(label).substr(0, arrow));
  const std::size_t blank = before.rfind(' ');
  const std::string_view last = core::trim_unicode_white_space(blank == std::string_view::npos ? before : before.substr(blank + 1));
  // With no arrow or nothing before it, the new name stands in, so the rename then replaces the
  // stored column of that name with the live one.
  return last.empty() ? new_name : std::string(last);
}

// Holds references only, so both snapshots must outlive it. It writes to the stored one and only
// reads the live one.
class Applier {
 public:
  Applier(SchemaSnapshot& stored, const SchemaSnapshot& live) : stored_(stored), live_(live) {}

  // Returns nothing on success and the message to show on failure.
  std::optional<std::string> apply(const SchemaOperation& operation) {
    const std::string& kind = operation.kind;
    const std::string table = object_path_table_part(operation.object_path);
    const std::optional<std::string> item = object_path_item_part(operation.object_path);
    if (kObjectAdds.contains(kind)) return add_object(operation.object_path);
    if (kObjectDrops.contains(kind)) {
      remove_named(stored_.tables, operation.object_path);
      return std::nullopt;
    }
    if (kind == "modify_view" || kind == "modify_routine") return modify_object(operation.object_path);
    if (kind == "add_column" || kind == "modify_column") return put_column(table, item, kind == "add_column");
    if (kind == "drop_column") return drop_item(table, item, "Ruta de columna inválida", &SchemaSnapshotTable::columns);
    if (kind == "rename_column") return rename_column(table, item, operation.label);
    // Adding and dropping a primary key are the same step, because the live flags already hold the
    // outcome of either.
    if (kind == "add_primary_key" || kind == "drop_primary_key") return copy_key_flags(table);
    if (kind == "add_index" || kind == "modify_index") {
      return replace_item(table, item, "Ruta de índice inválida", "Índice {} no encontrada", &SchemaSnapshotTable::indexes);
    }
    if (kind == "drop_index") return drop_item(table, item, "Ruta de índice inválida", &SchemaSnapshotTable::indexes);
    if (kind == "add_foreign_key" || kind == "modify_foreign_key") {
      return replace_item(table, item, "Ruta de foreign key inválida", "Foreign key {} no encontrada",
                          &SchemaSnapshotTable::foreign_keys);
    }
    if (kind == "drop_foreign_key") {
      return drop_item(table, item, "Ruta de foreign key inválida", &SchemaSnapshotTable::foreign_keys);
    }
    // A kind not listed above changes nothing and counts as success.
    return std::nullopt;
  }

 private:
  static std::string missing_live_table(const std::string& table) { return fmt::format("Tabla {} no encontrada", table); }
  static std::string missing_stored_table(const std::string& table) {
    return fmt::format("Tabla {} no está en el snapshot", table);
  }

  std::optional<std::string> add_object(const std::string& name) {
    const SchemaSnapshotTable* object = find_table_by_name(live_.tables, name);
    if (!object) return fmt::format("Object {} not found in the database", name);
    // The copy is taken before anything is removed, so the table to insert cannot be disturbed by
    // the removal. Removing first also keeps a repeated add from leaving two entries.
    const SchemaSnapshotTable copy = *object;
    remove_named(stored_.tables, name);
    stored_.tables.push_back(copy);
    return std::nullopt;
  }

  std::optional<std::string> modify_object(const std::string& name) {
    const SchemaSnapshotTable* object = find_table_by_name(live_.tables, name);
    if (!object) return fmt::format("Object {} not found in the database", name);
    // An existing entry keeps its place in the list, and its name, schema, indexes and foreign
    // keys are untouched; only the fields below follow the live object. An object missing from the
    // stored side is added whole.
    if (SchemaSnapshotTable* target = find_table_by_name(stored_.tables, name)) {
      target->definition = object->definition;
      target->columns = object->columns;
      target->table_type = object->table_type;
    } else {
      stored_.tables.push_back(*object);
    }
    return std::nullopt;
  }

  std::optional<std::string> put_column(const std::string& table, const std::optional<std::string>& column,
                                        bool add) {
    if (!column) return "Ruta de columna inválida";
    const SchemaSnapshotTable* source = find_table_by_name(live_.tables, table);
    if (!source) return missing_live_table(table);
    const db::ColumnInfo* live_column = find_named(source->columns, *column);
    if (!live_column) return fmt::format("Columna {} no encontrada", *column);
    SchemaSnapshotTable* target = find_table_by_name(stored_.tables, table);
    if (!target) return missing_stored_table(table);
    const auto existing = std::find_if(target->columns.begin(), target->columns.end(), [&](const db::ColumnInfo& c) {
      return core::equals_ignoring_ascii_case(c.name, *column);
    });
    // Adding never overwrites a column that is already stored, and modifying never creates one;
    // both cases pass without an error. A modified column keeps its position, an added one goes to
    // the end.
    if (add && existing == target->columns.end()) target->columns.push_back(*live_column);
    if (!add && existing != target->columns.end()) *existing = *live_column;
    return std::nullopt;
  }

  std::optional<std::string> rename_column(const std::string& table, const std::optional<std::string>& column,
                                           const std::string& label) {
    if (!column) return "Ruta de columna inválida";
    const SchemaSnapshotTable* source = find_table_by_name(live_.tables, table);
    if (!source) return missing_live_table(table);
    const db::ColumnInfo* live_column = find_named(source->columns, *column);
    if (!live_column) return fmt::format("Columna {} no encontrada", *column);
    SchemaSnapshotTable* target = find_table_by_name(stored_.tables, table);
    if (!target) return missing_stored_table(table);
    // The item part of the path is the new name, so the old one has to come from the label. The
    // old column goes first, then the live column is appended unless the new name is still
    // present. The renamed column thus moves to the end of the list.
    remove_named(target->columns, renamed_from(label, *column));
    if (!find_named(target->columns, *column)) target->columns.push_back(*live_column);
    return std::nullopt;
  }

  std::optional<std::string> copy_key_flags(const std::string& table) {
    const SchemaSnapshotTable* source = find_table_by_name(live_.tables, table);
    if (!source) return missing_live_table(table);
    SchemaSnapshotTable* target = find_table_by_name(stored_.tables, table);
    if (!target) return missing_stored_table(table);
    // Only columns known to both sides are updated. A key column that is not stored yet is skipped
    // here and gets its flag when it is added, since adding copies the whole live column.
    for (db::ColumnInfo& column : target->columns) {
      if (const db::ColumnInfo* live_column = find_named(source->columns, column.name)) {
        column.is_primary_key = live_column->is_primary_key;
      }
    }
    return std::nullopt;
  }

  // Serves both adding and modifying for indexes and foreign keys, chosen through the member
  // pointer. The live item replaces any stored one of that name and ends up last in its list, so
  // applying it twice leaves one entry.
  template <typename Item>
  std::optional<std::string> replace_item(const std::string& table, const std::optional<std::string>& name,
                                          std::string_view bad_path, fmt::format_string<const std::string&> missing,
                                          std::vector<Item> SchemaSnapshotTable::*list) {
    if (!name) return std::string(bad_path);
    const SchemaSnapshotTable* source = find_table_by_name(live_.tables, table);
    if (!source) return missing_live_table(table);
    const Item* live_item = find_named(source->*list, *name);
    if (!live_item) return fmt::format(missing, *name);
    SchemaSnapshotTable* target = find_table_by_name(stored_.tables, table);
    if (!target) return missing_stored_table(table);
    const Item copy = *live_item;
    remove_named(target->*list, *name);
    (target->*list).push_back(copy);
    return std::nullopt;
  }

  // Needs no live table, as the item is expected to be gone there. The table must be in the stored
  // snapshot, but the item need not be.
  template <typename Item>
  std::optional<std::string> drop_item(const std::string& table, const std::optional<std::string>& name,
                                       std::string_view bad_path, std::vector<Item> SchemaSnapshotTable::*list) {
    if (!name) return std::string(bad_path);
    SchemaSnapshotTable* target = find_table_by_name(stored_.tables, table);
    if (!target) return missing_stored_table(table);
    remove_named(target->*list, *name);
    return std::nullopt;
  }

  SchemaSnapshot& stored_;
  const SchemaSnapshot& live_;
};

}  // namespace

// The writable overload, through which the steps above edit stored tables in place. Adding or
// removing tables invalidates the pointer.
SchemaSnapshotTable* find_table_by_name(std::vector<SchemaSnapshotTable>& tables, std::string_view name) {
  const auto found = std::find_if(tables.begin(), tables.end(), [&](const SchemaSnapshotTable& table) {
    return core::equals_ignoring_ascii_case(table.name, name);
  });
  return found == tables.end() ? nullptr : &*found;
}

const SchemaSnapshotTable* find_table_by_name(const std::vector<SchemaSnapshotTable>& tables, std::string_view name) {
  return find_named(tables, name);
}

std::optional<std::string> apply_operations_to_snapshot(SchemaSnapshot& stored, const SchemaSnapshot& live,
                                                        const std::vector<SchemaOperation>& operations) {
  // Sorted on a copy, so the caller's list keeps its order. The stable sort leaves operations with
  // equal order in the sequence given.
  std::vector<SchemaOperation> ordered = operations;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const SchemaOperation& a, const SchemaOperation& b) { return a.order < b.order; });
  Applier applier(stored, live);
  for (const SchemaOperation& operation : ordered) {
    // Stops at the first failure. Changes made by earlier operations remain in the stored
    // snapshot, while its time stamp and origin stay as they were.
    if (std::optional<std::string> failure = applier.apply(operation)) return failure;
  }
  // Reached only when every operation succeeded, and also for an empty list. The drift check takes
  // no snapshot with a blank export time as a baseline.
  stored.exported_at = core::now_rfc3339_utc();
  stored.db_type = live.db_type;
  stored.database = live.database;
  // A live snapshot without a connection id does not erase the one already stored, whereas engine
  // and database are always overwritten.
  if (live.connection_id) stored.connection_id = live.connection_id;
  return std::nullopt;
}

}  // namespace quorvel::schema

/*
 * Decides which parts of two schema snapshots belong together and whether they count as equal, and
 * converts snapshot records into the records the DDL generators take. Columns are first matched by
 * lower-cased name; what is left on both sides goes through the rename search, whose result then
 * feeds the conversion of the live columns. That conversion stores the old name beside the new
 * one, which is how a rename reaches the generators. No state is kept between calls.
 */
#include "schema/diff/diff_rules.hpp"

#include <unordered_set>

#include "core/ascii_text.hpp"
#include "db/ddl/create_table.hpp"
#include "db/ddl/ddl_compare.hpp"
#include "db/model/table_types.hpp"

namespace quorvel::schema {
namespace {

std::unordered_set<std::string> lower_names(const std::vector<db::ColumnInfo>& columns) {
  std::unordered_set<std::string> names;
  for (const db::ColumnInfo& column : columns) names.insert(core::unicode_lower(column.name));
  return names;
}

// Keeps the order of `columns`, on which the pairing of renames depends. The pointers refer into
// that vector, so it must outlive the result and stay unchanged.
std::vector<const db::ColumnInfo*> columns_missing_from(const std::vector<db::ColumnInfo>& columns,
                                                        const std::unordered_set<std::string>& other_names) {
  std::vector<const db::ColumnInfo*> missing;
  for (const db::ColumnInfo& column : columns) {
    if (!other_names.contains(core::unicode_lower(column.name))) missing.push_back(&column);
  }
  return missing;
}

}  // namespace

// Tables are paired through this key, so "Public.Users" and "public.users" are the same table to
// the comparison.
std::string table_key(const SchemaSnapshotTable& table) {
  return core::unicode_lower(table.schema) + "." + core::unicode_lower(table.name);
}

std::string qualified_table_name(const SchemaSnapshotTable& table) { return table.schema + "." + table.name; }

// A type text that neither test recognises counts as a table.
ObjectClass object_class_of(std::string_view table_type) {
  if (db::is_view_type(table_type)) return ObjectClass::kView;
  if (db::is_routine_type(table_type)) return ObjectClass::kRoutine;
  return ObjectClass::kTable;
}

// Columns whose names differ only in case are in neither list and so are never renames. Example:
// stored has name text and age int, live has title text and years bigint. The first pass pairs
// name with title by their equal definition; age and years are then the only ones left and are
// paired although their types differ.
std::vector<ColumnRename> detect_column_renames(const std::vector<db::ColumnInfo>& stored,
                                                const std::vector<db::ColumnInfo>& live) {
  const std::vector<const db::ColumnInfo*> removed = columns_missing_from(stored, lower_names(live));
  const std::vector<const db::ColumnInfo*> added = columns_missing_from(live, lower_names(stored));
  std::vector<ColumnRename> renames;
  if (removed.empty() || added.empty()) return renames;
  std::vector<bool> removed_paired(removed.size(), false);
  std::vector<bool> added_paired(added.size(), false);
  for (std::size_t r = 0; r < removed.size(); ++r) {
    for (std::size_t a = 0; a < added.size(); ++a) {
      // A taken column is passed over, so two removed columns of the same definition get two
      // different partners, in live order.
      if (added_paired[a] || !column_definition_matches(*removed[r], *added[a])) continue;
      added_paired[a] = removed_paired[r] = true;
      renames.push_back(ColumnRename{.new_name = added[a]->name, .old_name = removed[r]->name});
      break;
    }
  }
  std::vector<std::size_t> removed_left;
  std::vector<std::size_t> added_left;
  for (std::size_t r = 0; r < removed.size(); ++r) {
    if (!removed_paired[r]) removed_left.push_back(r);
  }
  for (std::size_t a = 0; a < added.size(); ++a) {
    if (!added_paired[a]) added_left.push_back(a);
  }
  // With more than one column left on either side the pairing would be arbitrary, so they stay
  // separate drops and additions. A pair made here may differ in definition as well, and callers
  // have to compare the two columns themselves.
  if (removed_left.size() == 1 && added_left.size() == 1) {
    renames.push_back(ColumnRename{.new_name = added[added_left[0]]->name, .old_name = removed[removed_left[0]]->name});
  }
  return renames;
}

bool column_definition_matches(const db::ColumnInfo& first, const db::ColumnInfo& second) {
  return db::ddl::column_definitions_equivalent(db::ddl::column_definition_of(first),
                                                db::ddl::column_definition_of(second));
}

// Blanks are written late, just before the next other character, and only once there is output.
// Leading and trailing white space therefore vanish: "  SELECT\n  A " becomes "select a".
std::string normalize_definition_text(std::string_view definition) {
  std::string normalized;
  std::size_t pos = 0;
  bool pending_blank = false;
  while (pos < definition.size()) {
    if (const std::size_t blank = core::white_space_length_at(definition, pos); blank > 0) {
      pos += blank;
      // White space before the first written character must leave no blank behind.
      pending_blank = !normalized.empty();
      continue;
    }
    if (pending_blank) normalized.push_back(' ');
    pending_blank = false;
    normalized.push_back(core::ascii_lower(definition[pos]));
    ++pos;
  }
  return normalized;
}

bool foreign_key_core_equal(const db::ForeignKeyInfo& first, const db::ForeignKeyInfo& second) {
  return core::equals_ignoring_ascii_case(first.name, second.name) &&
         db::ddl::string_lists_equal_ignore_case(first.columns, second.columns) &&
         db::ddl::names_match_ignore_case(first.referenced_schema, second.referenced_schema) &&
         core::equals_ignoring_ascii_case(first.referenced_table, second.referenced_table) &&
         db::ddl::string_lists_equal_ignore_case(first.referenced_columns, second.referenced_columns);
}

// Adds the two referential actions to the core comparison, so a key that differs only in its ON
// DELETE rule is equal in core but not here.
bool foreign_keys_equal(const db::ForeignKeyInfo& first, const db::ForeignKeyInfo& second) {
  return foreign_key_core_equal(first, second) && db::ddl::fk_actions_equivalent(first.on_delete, second.on_delete) &&
         db::ddl::fk_actions_equivalent(first.on_update, second.on_update);
}

std::vector<db::ddl::ColumnDefinition> stored_column_definitions(const std::vector<db::ColumnInfo>& columns) {
  // Without renames each column keeps its own name as the original name.
  return live_column_definitions(columns, {});
}

std::vector<db::ddl::ColumnDefinition> live_column_definitions(const std::vector<db::ColumnInfo>& columns,
                                                               const std::vector<ColumnRename>& renames) {
  std::vector<db::ddl::ColumnDefinition> definitions;
  definitions.reserve(columns.size());
  for (const db::ColumnInfo& column : columns) {
    db::ddl::ColumnDefinition definition = db::ddl::column_definition_of(column);
    definition.original_name = column.name;
    for (const ColumnRename& rename : renames) {
      // The exact spelling is enough, because the rename search copied `new_name` from these same
      // live columns. Passing renames found for another table would set wrong original names.
      if (rename.new_name == column.name) definition.original_name = rename.old_name;
    }
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

db::ddl::IndexDefinition index_definition_of(const db::IndexInfo& index) {
  // Original and current name are equal, since renames are detected for columns alone; an index
  // under a new name is a drop and an addition.
  return db::ddl::IndexDefinition{.name = index.name,
                                  .original_name = index.name,
                                  .columns = index.columns,
                                  .is_unique = index.is_unique,
                                  .is_constraint = index.is_constraint,
                                  .column_lengths = index.column_lengths};
}

db::ddl::ForeignKeyDefinition foreign_key_definition_of(const db::ForeignKeyInfo& key) {
  // As with indexes, the original name repeats the current one, so the record expresses no rename.
  return db::ddl::ForeignKeyDefinition{.name = key.name,
                                       .original_name = key.name,
                                       .columns = key.columns,
                                       .referenced_schema = key.referenced_schema,
                                       .referenced_table = key.referenced_table,
                                       .referenced_columns = key.referenced_columns,
                                       .on_delete = key.on_delete,
                                       .on_update = key.on_update};
}

std::vector<db::ddl::IndexDefinition> index_definitions_of(const std::vector<db::IndexInfo>& indexes) {
  std::vector<db::ddl::IndexDefinition> definitions;
  for (const db::IndexInfo& index : indexes) definitions.push_back(index_definition_of(index));
  return definitions;
}

std::vector<db::ddl::ForeignKeyDefinition> foreign_key_definitions_of(const std::vector<db::ForeignKeyInfo>& keys) {
  std::vector<db::ddl::ForeignKeyDefinition> definitions;
  for (const db::ForeignKeyInfo& key : keys) definitions.push_back(foreign_key_definition_of(key));
  return definitions;
}

}  // namespace quorvel::schema

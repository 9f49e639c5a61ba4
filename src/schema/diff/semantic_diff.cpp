/*
 * Compares a stored schema snapshot with the live one and lists the operations, with label and
 * SQL, that lead from stored to live. Objects are paired by their lower-cased schema and name:
 * unpaired live objects become additions, pairs are compared in detail, and unpaired stored
 * objects become drops. For tables the comparison covers columns, then foreign keys, then indexes;
 * views and routines are compared by definition text. The operations gather in one list whose
 * positions become their order numbers, so the order of the calls is part of the result.
 */
#include "schema/diff/semantic_diff.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/ddl/alter_columns.hpp"
#include "db/ddl/create_table.hpp"
#include "db/ddl/index_foreign_key_statements.hpp"
#include "db/ddl/object_statements.hpp"
#include "schema/diff/change_labels.hpp"
#include "schema/diff/diff_rules.hpp"

namespace quorvel::schema {
namespace {

using Statements = std::vector<std::string>;

// Cuts ASCII white space at the end. The result points into `text`, which must stay alive while it
// is used; text of nothing but blanks gives an empty view.
std::string_view trim_end(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// A type that does not contain "PROCEDURE", in whatever case, is worded as a function.
std::string routine_word(std::string_view table_type) {
  return core::ascii_upper(table_type).find("PROCEDURE") != std::string::npos ? "Procedure" : "Function";
}

// Meant for views and routines; a base table's type would come out as "Function", so callers rule
// tables out first.
std::string object_word(const SchemaSnapshotTable& object) {
  return object_class_of(object.table_type) == ObjectClass::kView ? "View" : routine_word(object.table_type);
}

// Of several tables with the same key the last one wins. The map holds pointers into `tables`, so
// that vector must outlive it.
std::unordered_map<std::string, const SchemaSnapshotTable*> index_by_key(const std::vector<SchemaSnapshotTable>& tables) {
  std::unordered_map<std::string, const SchemaSnapshotTable*> by_key;
  for (const SchemaSnapshotTable& table : tables) by_key[table_key(table)] = &table;
  return by_key;
}

// A sorted set of lower-cased names, so two keys compare equal whatever the order or case of their
// columns.
std::set<std::string> primary_key_names(const std::vector<db::ColumnInfo>& columns) {
  std::set<std::string> names;
  for (const db::ColumnInfo& column : columns) {
    if (column.is_primary_key) names.insert(core::unicode_lower(column.name));
  }
  return names;
}

// Exact spelling is right here, because the names looked up are old names of renames, copied from
// the stored columns.
const db::ColumnInfo* first_column_named(const std::vector<db::ColumnInfo>& columns, const std::string& name) {
  for (const db::ColumnInfo& column : columns) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

// Only the index name ignores case. The column lists must agree in spelling and order, since an
// index on (a, b) is a different index from one on (b, a).
bool indexes_equal(const db::IndexInfo& stored, const db::IndexInfo& live) {
  return core::equals_ignoring_ascii_case(stored.name, live.name) && stored.columns == live.columns &&
         stored.is_unique == live.is_unique;
}

// Collects the operations of one comparison. The caller decides the order by its calls to add,
// modify and drop, then takes the list with `finish`.
class SemanticDiff {
 public:
  explicit SemanticDiff(const db::EngineInfo& engine)
      : engine_(engine.engine), dialect_(db::engine_kind_of_type(engine.engine)) {}

  // The SQL comes from the live object. A view or routine without definition text is still
  // reported, but with an empty statement list.
  void add_object(const SchemaSnapshotTable& live) {
    switch (object_class_of(live.table_type)) {
      case ObjectClass::kView:
        emit("add_view", live.name, "+ View " + live.name, "add", definition_statement(live));
        break;
      case ObjectClass::kRoutine:
        emit("add_routine", live.name, fmt::format("+ {} {}", routine_word(live.table_type), live.name), "add",
             definition_statement(live));
        break;
      case ObjectClass::kTable: {
        // CREATE TABLE has to stay first, because the foreign key and index statements that follow
        // refer to the table.
        Statements sql{db::ddl::build_create_table_from_snapshot(engine_, live.schema, live.name, live.columns)};
        for (std::string& statement : db::ddl::build_create_table_constraints(
                 dialect_, live.schema, live.name, foreign_key_definitions_of(live.foreign_keys),
                 index_definitions_of(live.indexes))) {
          sql.push_back(std::move(statement));
        }
        emit("add_table", live.name, "+ Table " + live.name, "add", std::move(sql));
        break;
      }
    }
  }

  // The live object's type decides the kind of comparison. For a table the three groups run in a
  // fixed order, which sets the order numbers of their operations.
  void modify_object(const SchemaSnapshotTable& stored, const SchemaSnapshotTable& live) {
    if (object_class_of(live.table_type) != ObjectClass::kTable) {
      compare_definitions(stored, live);
      return;
    }
    column_group(stored, live);
    foreign_key_group(stored, live);
    index_group(stored, live);
  }

  // The SQL uses the stored schema and name, the only ones there are for an object the live side
  // lacks.
  void drop_object(const SchemaSnapshotTable& stored) {
    const ObjectClass object_class = object_class_of(stored.table_type);
    if (object_class == ObjectClass::kTable) {
      emit("drop_table", stored.name, "- Table " + stored.name, "remove",
           {db::ddl::build_drop_table_statement(dialect_, stored.schema, stored.name)});
      return;
    }
    Statements sql{db::ddl::build_drop_object_statements(dialect_, stored.schema, stored.name, stored.table_type)};
    if (object_class == ObjectClass::kView) {
      emit("drop_view", stored.name, "- View " + stored.name, "remove", std::move(sql));
    } else {
      emit("drop_routine", stored.name, fmt::format("- {} {}", routine_word(stored.table_type), stored.name),
           "remove", std::move(sql));
    }
  }

  // Moves the list out, so this is the last call on the object.
  std::vector<SchemaOperation> finish() { return std::move(operations_); }

 private:
  void emit(std::string kind, std::string path, std::string label, std::string direction, Statements sql) {
    // The record is complete before push_back grows the list, so the size read here is the
    // operation's own zero-based position: the first gets 0, the second 1.
    operations_.push_back(SchemaOperation{.kind = std::move(kind),
                                          .object_path = std::move(path),
                                          .label = std::move(label),
                                          .direction = std::move(direction),
                                          .sql = std::move(sql),
                                          .order = static_cast<std::uint32_t>(operations_.size())});
  }

  void compare_definitions(const SchemaSnapshotTable& stored, const SchemaSnapshotTable& live) {
    const std::string live_definition = live.definition.value_or("");
    const std::string stored_definition = stored.definition.value_or("");
    // A definition missing on either side leaves nothing to compare, so no operation is reported
    // rather than a false change.
    if (core::trim_unicode_white_space(live_definition).empty() ||
        core::trim_unicode_white_space(stored_definition).empty()) {
      return;
    }
    // Differences in spacing or ASCII letter case alone are no change: "SELECT 1" and "select  1"
    // match. The normalised texts serve this test only; the statements below get the live text as
    // it is.
    if (normalize_definition_text(live_definition) == normalize_definition_text(stored_definition)) return;
    const bool view = object_class_of(live.table_type) == ObjectClass::kView;
    emit(view ? "modify_view" : "modify_routine", live.name, fmt::format("~ {} {}", object_word(live), live.name),
         "modify",
         db::ddl::build_apply_definition_statements(dialect_, live.schema, live.name, live.table_type,
                                                    live_definition, true));
  }

  // Reports column and primary key changes one by one, but the SQL is generated for the table as a
  // whole. Every operation of the group therefore carries the same complete script, not just its
  // own part, and a caller cannot apply one of them alone through its SQL.
  void column_group(const SchemaSnapshotTable& stored, const SchemaSnapshotTable& live) {
    const std::vector<ColumnRename> renames = detect_column_renames(stored.columns, live.columns);
    const Statements alter = db::ddl::build_alter_table_from_catalog(
        engine_, live.schema, live.name, stored_column_definitions(stored.columns),
        live_column_definitions(live.columns, renames));
    // No ALTER statements must give an empty list, not a list holding one empty statement.
    const Statements script = alter.empty() ? Statements{} : Statements{fmt::format("{}", fmt::join(alter, "\n"))};

    std::unordered_set<std::string> old_names;
    std::unordered_map<std::string, std::string> old_name_of;
    for (const ColumnRename& rename : renames) {
      // Both lookups use exact spelling, as the renames copy their names from the two column
      // lists.
      old_names.insert(rename.old_name);
      old_name_of[rename.new_name] = rename.old_name;
    }
    // These maps match columns across a change of case; of names that differ only in case the last
    // one is kept.
    std::unordered_map<std::string, const db::ColumnInfo*> stored_by_lower;
    std::unordered_map<std::string, const db::ColumnInfo*> live_by_lower;
    for (const db::ColumnInfo& column : stored.columns) stored_by_lower[core::unicode_lower(column.name)] = &column;
    for (const db::ColumnInfo& column : live.columns) live_by_lower[core::unicode_lower(column.name)] = &column;

    // Operations wait here instead of being emitted at once, because the primary key step below
    // must first know whether the group holds a modified column.
    struct Pending {
      std::string kind, path, label, direction;
    };
    std::vector<Pending> group;
    const auto path_of = [&](const std::string& column) { return live.name + "." + column; };
    for (const db::ColumnInfo& column : stored.columns) {
      // A renamed column is reported by the next loop, and one that changed only the case of its
      // name still exists, so neither is a drop.
      if (old_names.contains(column.name) || live_by_lower.contains(core::unicode_lower(column.name))) continue;
      group.push_back({"drop_column", path_of(column.name), "- Column " + column.name, "remove"});
    }
    // A rename may also carry a definition change, whose list is taken from the change label. For
    // name → title with a new type, the change label "~ Column title (type text → varchar)" loses
    // its prefix "~ Column title", and the rest is added to give "~ Column name → title (type text
    // → varchar)".
    for (const ColumnRename& rename : renames) {
      const std::string base = fmt::format("~ Column {} → {}", rename.old_name, rename.new_name);
      std::string label = base;
      const auto live_column = live_by_lower.find(core::unicode_lower(rename.new_name));
      const db::ColumnInfo* old_column = first_column_named(stored.columns, rename.old_name);
      if (live_column != live_by_lower.end() && old_column) {
        const std::string change = describe_column_change(*old_column, *live_column->second);
        const std::string prefix = "~ Column " + rename.new_name;
        // Without a parenthesis there is no list to take over. The prefix test guards the cut: if
        // the case-insensitive lookup returned a column spelled differently, the plain rename
        // label stays.
        if (change.find('(') != std::string::npos && change.starts_with(prefix)) {
          label = base + change.substr(prefix.size());
        }
      }
      group.push_back({"rename_column", path_of(rename.new_name), std::move(label), "modify"});
    }
    // Finds each live column's stored partner, by rename first and then by lower-cased name; a
    // column with neither is new. A renamed column whose definition differs too gets a
    // modify_column operation besides its rename_column.
    for (const db::ColumnInfo& column : live.columns) {
      const db::ColumnInfo* partner = nullptr;
      if (const auto renamed = old_name_of.find(column.name); renamed != old_name_of.end()) {
        partner = first_column_named(stored.columns, renamed->second);
        if (!partner) continue;
      } else if (const auto same = stored_by_lower.find(core::unicode_lower(column.name));
                 same != stored_by_lower.end()) {
        partner = same->second;
      } else {
        group.push_back({"add_column", path_of(column.name),
                         fmt::format("+ Column {} {}", column.name, describe_column(column)), "add"});
        continue;
      }
      // A partner that differs only in the case of its name passes as equal and yields no
      // operation.
      if (!column_definition_matches(*partner, column)) {
        group.push_back(
            {"modify_column", path_of(column.name), describe_column_change(*partner, column), "modify"});
      }
    }
    const std::set<std::string> stored_key = primary_key_names(stored.columns);
    const std::set<std::string> live_key = primary_key_names(live.columns);
    // A key change on a kept column already shows as modify_column through its primary key flag,
    // so a separate key operation would report it twice.
    const bool has_modify =
        std::any_of(group.begin(), group.end(), [](const Pending& op) { return op.kind == "modify_column"; });
    // Example: a table without a key gains the new column id as its key, which gives add_column
    // and add_primary_key. When both keys have columns but differ, no key operation is added;
    // renaming the key column id to user_id is such a case.
    if (stored_key != live_key && !has_modify) {
      if (live_key.empty()) {
        group.push_back({"drop_primary_key", live.name, "- Primary Key", "remove"});
      } else if (stored_key.empty()) {
        group.push_back({"add_primary_key", live.name, "+ Primary Key", "add"});
      }
    }
    for (Pending& op : group) {
      emit(std::move(op.kind), std::move(op.path), std::move(op.label), std::move(op.direction), script);
    }
  }

  // Pairs keys by lower-cased name. Stored keys are walked first, giving drops and changes, then
  // live keys for additions, so a key under a new name appears as a drop followed by an addition.
  void foreign_key_group(const SchemaSnapshotTable& stored, const SchemaSnapshotTable& live) {
    const auto stored_keys = keyed_by_lower_name(stored.foreign_keys);
    const auto live_keys = keyed_by_lower_name(live.foreign_keys);
    const auto drop = [&](const db::ForeignKeyInfo& key) {
      return db::ddl::build_drop_foreign_key_statements(dialect_, live.schema, live.name, key.name);
    };
    const auto add = [&](const db::ForeignKeyInfo& key) {
      return db::ddl::build_add_foreign_key_statements(dialect_, live.schema, live.name,
                                                       foreign_key_definition_of(key));
    };
    for (const auto& [name, key] : stored_keys) {
      const db::ForeignKeyInfo* partner = find_keyed(live_keys, name);
      if (!partner) {
        emit("drop_foreign_key", live.name + "." + key->name, "- Foreign key " + describe_foreign_key(*key), "remove",
             {drop(*key)});
      } else if (!foreign_keys_equal(*key, *partner)) {
        // The drop uses the stored name and comes before the add, since both keys usually bear the
        // same name and could not exist side by side.
        emit("modify_foreign_key", live.name + "." + partner->name,
             "~ Foreign key " + describe_foreign_key(*partner), "modify", {drop(*key), add(*partner)});
      }
    }
    for (const auto& [name, key] : live_keys) {
      if (find_keyed(stored_keys, name)) continue;
      emit("add_foreign_key", live.name + "." + key->name, "+ Foreign key " + describe_foreign_key(*key), "add",
           {add(*key)});
    }
  }

  // Works like the foreign key group, but leaves out indexes that share a name with a foreign key.
  // MySQL, for one, creates such an index along with the key, so the key's own operation already
  // accounts for it.
  void index_group(const SchemaSnapshotTable& stored, const SchemaSnapshotTable& live) {
    const auto stored_indexes = keyed_by_lower_name(stored.indexes);
    const auto live_indexes = keyed_by_lower_name(live.indexes);
    std::unordered_set<std::string> live_key_names;
    std::unordered_set<std::string> dropped_key_names;
    for (const db::ForeignKeyInfo& key : live.foreign_keys) live_key_names.insert(core::unicode_lower(key.name));
    // Collects the keys that exist only in the stored table. If fk_user goes together with its
    // index fk_user, the foreign key group reports the drop and the index is not dropped a second
    // time.
    for (const db::ForeignKeyInfo& key : stored.foreign_keys) {
      const std::string name = core::unicode_lower(key.name);
      if (!live_key_names.contains(name)) dropped_key_names.insert(name);
    }
    const auto drop = [&](const db::IndexInfo& index) {
      return db::ddl::build_drop_index_statement(dialect_, live.schema, live.name, index_definition_of(index));
    };
    const auto create = [&](const db::IndexInfo& index) {
      return db::ddl::build_create_index_statement(dialect_, live.schema, live.name, index_definition_of(index));
    };
    for (const auto& [name, index] : stored_indexes) {
      if (live_key_names.contains(name) || dropped_key_names.contains(name)) continue;
      const db::IndexInfo* partner = find_keyed(live_indexes, name);
      if (!partner) {
        emit("drop_index", live.name + "." + index->name, "- Index " + describe_index(*index), "remove",
             {drop(*index)});
      } else if (!indexes_equal(*index, *partner)) {
        // An index is changed by dropping and creating it; the drop must come first because the
        // name is normally the same.
        emit("modify_index", live.name + "." + partner->name, "~ Index " + describe_index(*partner), "modify",
             {drop(*index), create(*partner)});
      }
    }
    for (const auto& [name, index] : live_indexes) {
      // The index of a newly added foreign key is skipped here, as the statement that adds the key
      // stands for it.
      if (find_keyed(stored_indexes, name) || live_key_names.contains(name)) continue;
      emit("add_index", live.name + "." + index->name, "+ Index " + describe_index(*index), "add", {create(*index)});
    }
  }

  // Both forms are kept because the builders differ: whole-table CREATE and ALTER take the engine
  // type, the other statements take the dialect derived from it.
  db::DbType engine_;
  db::ddl::DdlDialect dialect_;
  std::vector<SchemaOperation> operations_{};
};

}  // namespace

// Ensures a closing semicolon. Text that already ends with one, apart from white space, is
// returned untouched, trailing blanks included; otherwise the blanks go first, so "SELECT 1 \n"
// becomes "SELECT 1;". A missing or blank definition gives no statement at all.
std::vector<std::string> definition_statement(const SchemaSnapshotTable& object) {
  if (!object.definition || core::trim_unicode_white_space(*object.definition).empty()) return {};
  const std::string_view trimmed = trim_end(*object.definition);
  if (trimmed.ends_with(';')) return {*object.definition};
  return {std::string(trimmed) + ";"};
}

// Takes the text before the first dot: "users.email" gives "users". Without a dot, as in the path
// of a whole table, the full text is returned.
std::string object_path_table_part(const std::string& object_path) {
  return object_path.substr(0, object_path.find('.'));
}

// The counterpart splits at the same first dot, so later dots stay in the item: "users.a.b" gives
// "a.b". None means the path names a whole object.
std::optional<std::string> object_path_item_part(const std::string& object_path) {
  const std::size_t dot = object_path.find('.');
  if (dot == std::string::npos) return std::nullopt;
  return object_path.substr(dot + 1);
}

// Additions come first, in live order, then changes to paired objects, then drops in stored order.
// Applied in that order, a foreign key added to an existing table can refer to a table created
// before it, and keys pointing at a dropped table are removed before the table goes.
std::vector<SchemaOperation> compute_semantic_diff(const std::vector<SchemaSnapshotTable>& stored,
                                                   const std::vector<SchemaSnapshotTable>& live,
                                                   const db::EngineInfo& engine) {
  const auto stored_by_key = index_by_key(stored);
  const auto live_by_key = index_by_key(live);
  SemanticDiff diff(engine);
  // Pairs are set aside until all additions are out. They point into the two arguments, which
  // outlive this call.
  std::vector<std::pair<const SchemaSnapshotTable*, const SchemaSnapshotTable*>> common;
  for (const SchemaSnapshotTable& table : live) {
    const auto partner = stored_by_key.find(table_key(table));
    if (partner == stored_by_key.end()) {
      diff.add_object(table);
    } else {
      common.emplace_back(partner->second, &table);
    }
  }
  for (const auto& [stored_table, live_table] : common) diff.modify_object(*stored_table, *live_table);
  for (const SchemaSnapshotTable& table : stored) {
    // The same lower-cased key as above decides, so a table that changed only the case of its name
    // is not dropped.
    if (!live_by_key.contains(table_key(table))) diff.drop_object(table);
  }
  return diff.finish();
}

}  // namespace quorvel::schema

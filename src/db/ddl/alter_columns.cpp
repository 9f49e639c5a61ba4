/*
 * Turns the difference between a table's loaded columns and its edited ones into an ordered list
 * of ALTER statements. Both public builders go through alter_statements, which matches columns by
 * object_key, decides once when the old key is dropped, and drives an AlterColumns object that
 * appends text per dialect. Order carries the meaning: drops free names for the renames, a rename
 * comes before the change that uses the new name, and the key add comes last. Changes SQLite
 * cannot make gather in a set of their own, which finish folds into one closing line.
 */
#include "db/ddl/alter_columns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/ascii_text.hpp"
#include "db/ddl/ddl_compare.hpp"
#include "db/sql/identifiers.hpp"
#include "db/sql/row_change_sql.hpp"

namespace quorvel::db::ddl {
namespace {

// Collects the statements of one ALTER in call order; nothing is sorted afterwards, so the
// caller's sequence is the script's sequence. The schema and table are held as views, so the
// caller's strings must outlive the object.
class AlterColumns {
 public:
  AlterColumns(DdlDialect dialect, std::string_view schema, std::string_view table, DefaultSource source)
      : dialect_(dialect),
        source_(source),
        schema_(schema),
        table_(table),
        qualified_(qualify_table_name(dialect, schema, table)) {}

  void drop(const ColumnDefinition& original) {
    emit(fmt::format("ALTER TABLE {} DROP COLUMN {};", qualified_, quote(original.name)));
  }

  void rename(std::string_view old_name, std::string_view new_name) {
    if (dialect_ == DdlDialect::kSqlServer) {
      // The old name is a path of quoted identifiers inside a string literal, while the new name
      // is a bare literal: sp_rename takes it as it stands, so brackets would become part of the
      // column's name.
      emit(fmt::format("EXEC sp_rename N{}, N{}, N'COLUMN';",
                       db::quote_sql_string(sqlserver_object_path({schema_, table_, old_name})),
                       db::quote_sql_string(new_name)));
      return;
    }
    emit(fmt::format("ALTER TABLE {} RENAME COLUMN {} TO {};", qualified_, quote(old_name), quote(new_name)));
  }

  // Expects the column to carry its edited name already, so the rename must have been emitted
  // first. PostgreSQL gets one statement per differing attribute, MySQL and Oracle one restated
  // definition.
  void change(const ColumnDefinition& original, const ColumnDefinition& edited) {
    const std::string name = quote(edited.name);
    switch (dialect_) {
      case DdlDialect::kPostgres:
        // Type names are compared without ASCII case, so going from "varchar(20)" to "VARCHAR(20)"
        // emits nothing.
        if (core::ascii_lower(original.data_type) != core::ascii_lower(edited.data_type)) {
          emit(fmt::format("ALTER TABLE {} ALTER COLUMN {} TYPE {};", qualified_, name, edited.data_type));
        }
        if (original.is_nullable != edited.is_nullable) {
          emit(fmt::format("ALTER TABLE {} ALTER COLUMN {} {};", qualified_, name,
                           edited.is_nullable ? "DROP NOT NULL" : "SET NOT NULL"));
        }
        // Compares the normalised forms, so two spellings that normalise alike do not touch the
        // default.
        if (normalize_default_value(original.default_value) != normalize_default_value(edited.default_value)) {
          // No clause comes back in two cases, when the edited column has no default and when
          // build_default_clause yields none; both end in DROP DEFAULT.
          const std::optional<std::string> clause =
              edited.default_value ? build_default_clause(dialect_, *edited.default_value, source_) : std::nullopt;
          if (clause) {
            emit(fmt::format("ALTER TABLE {} ALTER COLUMN {} SET {};", qualified_, name, *clause));
          } else {
            emit(fmt::format("ALTER TABLE {} ALTER COLUMN {} DROP DEFAULT;", qualified_, name));
          }
        }
        break;
      case DdlDialect::kMySql:
        // MODIFY COLUMN replaces the whole definition, and an attribute left out of it is lost, so
        // the full edited definition is written even when one attribute differs.
        emit(fmt::format("ALTER TABLE {} MODIFY COLUMN {};", qualified_, definition(edited)));
        break;
      case DdlDialect::kOracle:
        emit(fmt::format("ALTER TABLE {} MODIFY ({});", qualified_, definition(edited)));
        break;
      case DdlDialect::kSqlServer:
        // Nullability is written each time, because an ALTER COLUMN that leaves it out does not
        // preserve an existing NOT NULL.
        emit(fmt::format("ALTER TABLE {} ALTER COLUMN {} {}{};", qualified_, name, edited.data_type,
                         edited.is_nullable ? " NULL" : " NOT NULL"));
        break;
      case DdlDialect::kSqlite:
        // Nothing is emitted here; the name waits in the set until finish words the refusal.
        unchangeable_.insert(refusal_name(edited.name));
        break;
    }
  }

  void add(const ColumnDefinition& edited) {
    const std::string text = definition(edited);
    switch (dialect_) {
      case DdlDialect::kOracle:
        emit(fmt::format("ALTER TABLE {} ADD ({});", qualified_, text));
        break;
      case DdlDialect::kSqlServer:
        // SQL Server's grammar has no COLUMN keyword after ADD, which is why it does not share the
        // default branch.
        emit(fmt::format("ALTER TABLE {} ADD {};", qualified_, text));
        break;
      default:
        emit(fmt::format("ALTER TABLE {} ADD COLUMN {};", qualified_, text));
        break;
    }
  }

  // First of two chances to drop the old key; change_key_after_columns is the second. Both must
  // receive the same `key_first`, or the key would be dropped twice or not at all. The lists are
  // compared in order, so a key going from (a, b) to (b, a) counts as changed.
  void drop_key_before_columns(const std::vector<std::string>& before, const std::vector<std::string>& after,
                               const std::optional<std::string>& key_name, bool key_first) {
    if (key_first && !before.empty() && before != after) drop_key(key_name);
  }

  void change_key_after_columns(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                const std::optional<std::string>& key_name, bool key_first) {
    // Equal lists mean the key was not dropped earlier either, so there is nothing to restore.
    if (before == after) return;
    if (dialect_ == DdlDialect::kSqlite) {
      unchangeable_.insert("the primary key");
      return;
    }
    if (!key_first && !before.empty()) drop_key(key_name);
    // The edited table has no key: the drop, made here or before the columns, was the whole
    // change.
    if (after.empty()) return;
    std::string columns;
    for (const std::string& name : after) {
      if (!columns.empty()) columns.append(", ");
      columns.append(quote(name));
    }
    if (dialect_ == DdlDialect::kSqlServer) {
      // Re-added under the name it had, or the default one: a later edit
      // finds it again either way.
      emit(fmt::format("ALTER TABLE {} ADD CONSTRAINT {} PRIMARY KEY ({});", qualified_,
                       quote(key_name.value_or("PK_" + std::string(table_))), columns));
    } else {
      emit(fmt::format("ALTER TABLE {} ADD PRIMARY KEY ({});", qualified_, columns));
    }
  }

  // Call it last and once: the statement list is moved out. The refusal goes after the statements
  // SQLite can run, such as renames and additions, and does not replace them.
  std::vector<std::string> finish() {
    if (!unchangeable_.empty()) {
      std::string items;
      for (const std::string& item : unchangeable_) {
        if (!items.empty()) items.append(", ");
        items.append(item);
      }
      emit(refusal_line(fmt::format("SQLite cannot change {} in place. Create a new table with the definition you "
                                    "want, copy the rows over, and rename it.",
                                    items)));
    }
    return std::move(statements_);
  }

 private:
  std::string quote(std::string_view name) const { return db::quote_identifier(name, dialect_); }
  std::string definition(const ColumnDefinition& column) const {
    // The false says the column is not SQLite's inline key; an ALTER leaves that form to CREATE
    // TABLE.
    return build_column_definition(dialect_, column, false, source_);
  }
  void emit(std::string statement) { statements_.push_back(std::move(statement)); }

  // Only PostgreSQL and SQL Server name the constraint, so only they use `key_name` or its
  // fallback: for table "orders" without a known name, "orders_pkey" and "PK_orders". The other
  // dialects say DROP PRIMARY KEY, as a table has at most one.
  void drop_key(const std::optional<std::string>& key_name) {
    switch (dialect_) {
      case DdlDialect::kPostgres:
        // IF EXISTS keeps a conventional name that matches no constraint from stopping the script
        // at this statement.
        emit(fmt::format("ALTER TABLE {} DROP CONSTRAINT IF EXISTS {};", qualified_,
                         quote(key_name.value_or(std::string(table_) + "_pkey"))));
        break;
      case DdlDialect::kSqlServer:
        emit(fmt::format("ALTER TABLE {} DROP CONSTRAINT {};", qualified_,
                         quote(key_name.value_or("PK_" + std::string(table_)))));
        break;
      default:
        emit(fmt::format("ALTER TABLE {} DROP PRIMARY KEY;", qualified_));
        break;
    }
  }

  DdlDialect dialect_;
  DefaultSource source_;
  std::string_view schema_;
  std::string_view table_;
  std::string qualified_;
  std::vector<std::string> statements_{};
  std::set<std::string> unchangeable_{};  // byte order, as the refusal lists them
};

}  // namespace

std::string sqlserver_object_path(std::initializer_list<std::string_view> parts) {
  std::string path;
  // The parts {"dbo", "a.b", "c"} give [dbo].[a.b].[c]: the dot inside the table name stays within
  // its brackets and does not split the path.
  for (std::string_view part : parts) {
    if (!path.empty()) path.push_back('.');
    path.append(db::quote_sqlserver_identifier(part));
  }
  return path;
}

namespace {

// Whether the old key goes before the column changes. A key column cannot
// lose NOT NULL while keyed (PostgreSQL, SQL Server and Oracle refuse, MySQL
// keeps NOT NULL without a word) nor, on SQL Server, be altered or dropped at
// all. Only a MySQL AUTO_INCREMENT column must stay keyed until its change
// has run, so that key is dropped after the columns.
bool drops_key_before_columns(DdlDialect dialect, const std::vector<ColumnDefinition>& original_columns) {
  if (dialect == DdlDialect::kSqlite) return false;
  if (dialect != DdlDialect::kMySql) return true;
  // Reads the loaded columns and not the edited ones, since what the database holds now decides
  // whether MySQL accepts the drop. An AUTO_INCREMENT column outside the primary key does not
  // delay it.
  return std::none_of(original_columns.begin(), original_columns.end(), [](const ColumnDefinition& column) {
    return column.is_primary_key && column.is_auto_increment;
  });
}

std::vector<std::string> alter_statements(DdlDialect dialect, DefaultSource source, std::string_view schema,
                                          std::string_view table,
                                          const std::vector<ColumnDefinition>& original_columns,
                                          const std::vector<ColumnDefinition>& columns,
                                          const std::optional<std::string>& primary_key_name) {
  AlterColumns alter(dialect, schema, table, source);
  // The map points into `original_columns`, which must stay unmodified while it is in use.
  std::unordered_map<std::string, const ColumnDefinition*> by_name;
  for (const ColumnDefinition& original : original_columns) by_name[original.name] = &original;
  std::set<std::string> edited_keys;
  for (const ColumnDefinition& edited : columns) edited_keys.insert(object_key(edited));
  const std::vector<std::string> key_before = primary_key_column_names(original_columns);
  const std::vector<std::string> key_after = primary_key_column_names(columns);

  const bool key_first = drops_key_before_columns(dialect, original_columns);
  alter.drop_key_before_columns(key_before, key_after, primary_key_name, key_first);
  // Drops run before renames so that a freed name can be taken. With loaded columns a and b, and
  // one edited column keyed a but named b, the script drops b and then renames a to b; the other
  // way round the names would collide.
  for (const ColumnDefinition& original : original_columns) {
    if (!edited_keys.contains(original.name)) alter.drop(original);
  }
  for (const ColumnDefinition& edited : columns) {
    const std::string& key = object_key(edited);
    const auto found = by_name.find(key);
    // A key that matches no loaded column marks a column the table does not have yet, so there is
    // nothing to rename or compare.
    if (found == by_name.end()) {
      if (!by_name.contains(edited.name)) alter.add(edited);
      continue;
    }
    if (key != edited.name) alter.rename(key, edited.name);
    // Works on a copy that takes the edited name, so the comparison below sees attributes only; a
    // column that was just renamed gets no further statement for that.
    ColumnDefinition original = *found->second;
    original.name = edited.name;
    original.original_name.reset();
    // Key membership is the key statements' business: restating an otherwise
    // unchanged column is at best a no-op (and Oracle refuses a NOT NULL
    // the column already has).
    original.is_primary_key = edited.is_primary_key;
    if (!column_definitions_equivalent(original, edited)) alter.change(original, edited);
  }
  // Runs after the column loop because the new key may name columns that were only just added or
  // renamed.
  alter.change_key_after_columns(key_before, key_after, primary_key_name, key_first);
  return alter.finish();
}

}  // namespace

std::vector<std::string> build_alter_table_statements(DdlDialect dialect, std::string_view schema,
                                                      std::string_view table,
                                                      const std::vector<ColumnDefinition>& original_columns,
                                                      const std::vector<ColumnDefinition>& columns,
                                                      const std::optional<std::string>& primary_key_name) {
  return alter_statements(dialect, DefaultSource::kDesigner, schema, table, original_columns, columns,
                          primary_key_name);
}

std::vector<std::string> build_alter_table_from_catalog(db::DbType engine, std::string_view schema,
                                                        std::string_view table,
                                                        const std::vector<ColumnDefinition>& original_columns,
                                                        const std::vector<ColumnDefinition>& columns,
                                                        const std::optional<std::string>& primary_key_name) {
  // The default source is chosen from the engine and not from the dialect: MySQL and MariaDB share
  // a dialect here but report their defaults differently.
  return alter_statements(db::engine_kind_of_type(engine), catalog_default_source(engine), schema, table,
                          original_columns, columns, primary_key_name);
}

bool drops_primary_key_by_name(DdlDialect dialect, const std::vector<ColumnDefinition>& original_columns,
                               const std::vector<ColumnDefinition>& columns) {
  // These are the two dialects whose drop_key writes a constraint name; keep this test in step
  // with that switch. The result tells a caller whether the key's real name matters: a table
  // without a key, or with an unchanged one, gives false.
  if (dialect != DdlDialect::kPostgres && dialect != DdlDialect::kSqlServer) return false;
  const std::vector<std::string> before = primary_key_column_names(original_columns);
  return !before.empty() && before != primary_key_column_names(columns);
}

}  // namespace quorvel::db::ddl

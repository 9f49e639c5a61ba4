/*
 * Turns the difference between a table's loaded and edited foreign keys and indexes into an
 * ordered list of statements. build_index_and_foreign_key_changes pairs items by object_key, skips
 * pairs that the comparison functions call equivalent, and hands the others to the four
 * single-statement builders. A changed item is dropped and then added again, so the list must run
 * in the order given. Two sets of lower-cased foreign-key names, shared between its loops, keep an
 * index that carries a foreign key's name from being handled twice.
 */
#include "db/ddl/index_foreign_key_statements.hpp"

#include <fmt/format.h>

#include <set>

#include "core/ascii_text.hpp"
#include "db/ddl/ddl_compare.hpp"
#include "db/sql/row_change_sql.hpp"

namespace quorvel::db::ddl {
namespace {

std::string quoted_list(DdlDialect dialect, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out.append(", ");
    out.append(db::quote_identifier(name, dialect));
  }
  return out;
}

// Keys are compared with their case, and the first match wins if a key occurs twice. The pointer
// refers into `items` and holds only while that vector is unchanged.
template <typename Definition>
const Definition* find_by_key(const std::vector<Definition>& items, const std::string& key) {
  for (const Definition& item : items) {
    if (object_key(item) == key) return &item;
  }
  return nullptr;
}

}  // namespace

std::string build_add_foreign_key_statements(DdlDialect dialect, std::string_view schema, std::string_view table,
                                             const ForeignKeyDefinition& key) {
  if (dialect == DdlDialect::kSqlite) {
    return refusal_line(fmt::format(
        "SQLite cannot add a foreign key to {} after it was created. Recreate the table with the REFERENCES clause.",
        refusal_name(table)));
  }
  // A blank name leaves the CONSTRAINT part out, and the database then names the key itself. The
  // trailing blank belongs to the part, so nothing is left over when it is absent.
  const std::string constraint =
      trim_sql_blanks(key.name).empty() ? "" : "CONSTRAINT " + db::quote_identifier(key.name, dialect) + " ";
  const std::string_view referenced_schema = key.referenced_schema.empty() ? schema : key.referenced_schema;
  return fmt::format("ALTER TABLE {} ADD {}FOREIGN KEY ({}) REFERENCES {} ({}){};",
                     qualify_table_name(dialect, schema, table), constraint, quoted_list(dialect, key.columns),
                     qualify_table_name(dialect, referenced_schema, key.referenced_table),
                     quoted_list(dialect, key.referenced_columns), build_fk_action_clauses(key));
}

std::string build_drop_foreign_key_statements(DdlDialect dialect, std::string_view schema, std::string_view table,
                                              std::string_view key_name) {
  switch (dialect) {
    case DdlDialect::kSqlite:
      return refusal_line(fmt::format("SQLite cannot drop the foreign key {} from {}. Recreate the table without it.",
                                      refusal_name(key_name), refusal_name(table)));
    case DdlDialect::kMySql:
      return fmt::format("ALTER TABLE {} DROP FOREIGN KEY {};", qualify_table_name(dialect, schema, table),
                         db::quote_identifier(key_name, dialect));
    // Covers PostgreSQL, Oracle and SQL Server, where a foreign key is dropped like any other
    // named constraint.
    default:
      return fmt::format("ALTER TABLE {} DROP CONSTRAINT {};", qualify_table_name(dialect, schema, table),
                         db::quote_identifier(key_name, dialect));
  }
}

std::string build_create_index_statement(DdlDialect dialect, std::string_view schema, std::string_view table,
                                         const IndexDefinition& index) {
  std::string columns;
  for (std::size_t i = 0; i < index.columns.size(); ++i) {
    if (i > 0) columns.append(", ");
    columns.append(db::quote_identifier(index.columns[i], dialect));
    // The length list may be shorter than the column list, and an absent or zero length means the
    // whole column. Columns a and b with the single length 10 give `a`(10), `b`.
    if (dialect == DdlDialect::kMySql && i < index.column_lengths.size() && index.column_lengths[i] &&
        *index.column_lengths[i] != 0) {
      columns.append(fmt::format("({})", *index.column_lengths[i]));
    }
  }
  // SQLite's grammar allows no schema before the table in CREATE INDEX, so a qualified name would
  // be a syntax error.
  const std::string target = dialect == DdlDialect::kSqlite ? db::quote_identifier(table, dialect)
                                                            : qualify_table_name(dialect, schema, table);
  return fmt::format("CREATE {}INDEX {} ON {} ({});", index.is_unique ? "UNIQUE " : "",
                     db::quote_identifier(index.name, dialect), target, columns);
}

std::string build_drop_index_statement(DdlDialect dialect, std::string_view schema, std::string_view table,
                                       const IndexDefinition& index) {
  const std::string name = db::quote_identifier(index.name, dialect);
  // A `break` leads to the DROP CONSTRAINT statement at the end, because these databases refuse to
  // drop an index that backs a constraint directly. MySQL needs no such case: its unique
  // constraints are indexes and DROP INDEX removes them.
  switch (dialect) {
    case DdlDialect::kSqlite:
      return fmt::format("DROP INDEX {};", name);
    case DdlDialect::kMySql:
      return fmt::format("DROP INDEX {} ON {};", name, qualify_table_name(dialect, schema, table));
    case DdlDialect::kSqlServer:
      if (index.is_constraint) break;
      return fmt::format("DROP INDEX {} ON {};", name, qualify_table_name(dialect, schema, table));
    case DdlDialect::kPostgres:
    case DdlDialect::kOracle:
      if (index.is_constraint) break;
      // In PostgreSQL and Oracle an index is an object of the schema, so it is qualified by the
      // schema and the table is not named. MySQL and SQL Server look an index up within its table.
      return fmt::format("DROP INDEX {};", qualify_table_name(dialect, schema, index.name));
  }
  return fmt::format("ALTER TABLE {} DROP CONSTRAINT {};", qualify_table_name(dialect, schema, table), name);
}

std::vector<std::string> build_index_and_foreign_key_changes(
    DdlDialect dialect, std::string_view schema, std::string_view table,
    const std::vector<ForeignKeyDefinition>& original_foreign_keys,
    const std::vector<ForeignKeyDefinition>& foreign_keys, const std::vector<IndexDefinition>& original_indexes,
    const std::vector<IndexDefinition>& indexes) {
  std::vector<std::string> statements;
  std::set<std::string> dropped_keys;
  // Foreign keys are dropped before indexes because MySQL refuses to drop an index that a foreign
  // key still needs.
  for (const ForeignKeyDefinition& original : original_foreign_keys) {
    const std::string& key = object_key(original);
    const ForeignKeyDefinition* edited = find_by_key(foreign_keys, key);
    if (edited != nullptr && foreign_keys_equivalent(original, *edited)) continue;
    // A removed key without a name cannot be addressed in a drop statement, so it yields none.
    if (edited == nullptr && trim_sql_blanks(key).empty()) continue;
    // A changed key is dropped here and added again further down. Changing ON DELETE from none to
    // CASCADE thus gives two statements, or two refusal lines on SQLite.
    statements.push_back(build_drop_foreign_key_statements(dialect, schema, table, key));
    dropped_keys.insert(core::ascii_lower(key));
  }
  std::set<std::string> edited_keys;
  for (const ForeignKeyDefinition& edited : foreign_keys) {
    // Unnamed keys stay out of the set; otherwise an index with an empty name would be taken for a
    // foreign key's index.
    if (!object_key(edited).empty()) edited_keys.insert(core::ascii_lower(object_key(edited)));
  }
  for (const IndexDefinition& original : original_indexes) {
    const std::string& key = object_key(original);
    const std::string lower = core::ascii_lower(key);
    // MySQL creates an index under the constraint's name when a foreign key needs one, so an index
    // that shares a name with a current or dropped key is not dropped on its own. Lower-casing
    // both sides makes the match ignore ASCII case.
    if (edited_keys.contains(lower) || dropped_keys.contains(lower)) continue;
    const IndexDefinition* edited = find_by_key(indexes, key);
    if (edited != nullptr && indexes_equivalent(original, *edited)) continue;
    if (edited == nullptr && trim_sql_blanks(key).empty()) continue;
    statements.push_back(build_drop_index_statement(dialect, schema, table, original));
  }
  for (const ForeignKeyDefinition& edited : foreign_keys) {
    // A half-filled key from the editor yields no ADD statement.
    if (!is_complete_foreign_key(edited)) continue;
    const ForeignKeyDefinition* original = find_by_key(original_foreign_keys, object_key(edited));
    if (original != nullptr && foreign_keys_equivalent(*original, edited)) continue;
    statements.push_back(build_add_foreign_key_statements(dialect, schema, table, edited));
  }
  for (const IndexDefinition& edited : indexes) {
    // The same name rule as for the drops, this time tested on the edited index's name, so no
    // second index is created beside the foreign key's.
    if (!is_complete_index(edited) || edited_keys.contains(core::ascii_lower(edited.name))) continue;
    const IndexDefinition* original = find_by_key(original_indexes, object_key(edited));
    // An index paired with one of a different name fails this test, so a rename comes out as the
    // earlier drop plus this creation.
    if (original != nullptr && indexes_equivalent(*original, edited)) continue;
    statements.push_back(build_create_index_statement(dialect, schema, table, edited));
  }
  // The list is empty when nothing differs.
  return statements;
}

}  // namespace quorvel::db::ddl

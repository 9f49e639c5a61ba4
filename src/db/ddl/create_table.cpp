/*
 * Writes a table's CREATE TABLE text, and the index and foreign-key statements that follow it,
 * from designer columns or catalog records. Each CREATE TABLE path ends in create_table_text; the
 * entry points differ in the default source they pass and in whether ColumnInfo must first become
 * ColumnDefinition. build_table_definition also takes the catalog's structure: it merges indexes
 * and unique keys into one list, leaves out the primary key's index, and appends the resulting
 * statements after the table text. No state is kept between calls.
 */
#include "db/ddl/create_table.hpp"

#include <set>

#include "core/ascii_text.hpp"
#include "db/ddl/index_foreign_key_statements.hpp"
#include "db/model/engine_profile.hpp"
#include "db/sql/row_change_sql.hpp"

namespace quorvel::db::ddl {
namespace {

// SQLite's inline key: the one primary-key column, when it is auto-increment.
std::optional<std::string> sqlite_inline_key(const std::vector<ColumnDefinition>& columns) {
  const ColumnDefinition* key = nullptr;
  for (const ColumnDefinition& column : columns) {
    if (!column.is_primary_key) continue;
    // A second key column rules the inline form out: SQLite allows AUTOINCREMENT only on a single
    // INTEGER PRIMARY KEY column, so a composite key goes to the PRIMARY KEY line.
    if (key != nullptr) return std::nullopt;
    key = &column;
  }
  if (key == nullptr || !key->is_auto_increment) return std::nullopt;
  return key->name;
}

// Gathers the columns and an optional key line as elements first and joins them afterwards, so the
// separator never trails the last one.
std::string create_table_text(DdlDialect dialect, std::string_view schema, std::string_view table,
                              const std::vector<ColumnDefinition>& columns, bool if_not_exists, DefaultSource source) {
  const std::optional<std::string> inline_key =
      dialect == DdlDialect::kSqlite ? sqlite_inline_key(columns) : std::nullopt;
  std::vector<std::string> elements;
  // One more than the columns, for the PRIMARY KEY line.
  elements.reserve(columns.size() + 1);
  for (const ColumnDefinition& column : columns) {
    elements.push_back(build_column_definition(dialect, column, inline_key && column.name == *inline_key, source));
  }
  const std::vector<std::string> key = primary_key_column_names(columns);
  // An inline key already declares the primary key within its column; a PRIMARY KEY line as well
  // would give the table two, which SQLite refuses.
  if (!inline_key && !key.empty()) {
    std::string line = "PRIMARY KEY (";
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (i > 0) line.append(", ");
      line.append(db::quote_identifier(key[i], dialect));
    }
    elements.push_back(line + ")");
  }
  const bool writes_if_not_exists =
      if_not_exists && dialect != DdlDialect::kOracle && dialect != DdlDialect::kSqlServer;
  std::string out = "CREATE TABLE ";
  if (writes_if_not_exists) out.append("IF NOT EXISTS ");
  out.append(qualify_table_name(dialect, schema, table));
  out.append(" (\n  ");
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.append(",\n  ");
    out.append(elements[i]);
  }
  out.append("\n);");
  return out;
}

}  // namespace

std::string build_create_table_statement(DdlDialect dialect, std::string_view schema, std::string_view table,
                                         const std::vector<ColumnDefinition>& columns, bool if_not_exists) {
  return create_table_text(dialect, schema, table, columns, if_not_exists, DefaultSource::kDesigner);
}

std::vector<std::string> build_create_table_constraints(DdlDialect dialect, std::string_view schema,
                                                        std::string_view table,
                                                        const std::vector<ForeignKeyDefinition>& foreign_keys,
                                                        const std::vector<IndexDefinition>& indexes) {
  // Names are folded before they are compared, so an index "FK_Order" is left out when a foreign
  // key is called "fk_order". MySQL, for one, creates an index under the constraint's name by
  // itself when the foreign key needs one.
  std::set<std::string> key_names;
  for (const ForeignKeyDefinition& key : foreign_keys) {
    // Unnamed keys are passed over, so the set never holds an empty name that an index could
    // match.
    if (!object_key(key).empty()) key_names.insert(core::ascii_lower(object_key(key)));
  }
  std::vector<std::string> statements;
  // Indexes come before foreign keys because a key that refers back to this same table may need
  // its unique index to exist first.
  for (const IndexDefinition& index : indexes) {
    if (!is_complete_index(index) || key_names.contains(core::ascii_lower(index.name))) continue;
    statements.push_back(build_create_index_statement(dialect, schema, table, index));
  }
  for (const ForeignKeyDefinition& key : foreign_keys) {
    if (is_complete_foreign_key(key)) statements.push_back(build_add_foreign_key_statements(dialect, schema, table, key));
  }
  return statements;
}

// Leaves `original_name` and the other fields unlisted here at their defaults, so the record
// describes the column as it stands, with no rename pending.
ColumnDefinition column_definition_of(const db::ColumnInfo& column) {
  return ColumnDefinition{.name = column.name,
                          .data_type = column.data_type,
                          .is_nullable = column.is_nullable,
                          .is_primary_key = column.is_primary_key,
                          .is_auto_increment = column.is_auto_increment,
                          .default_value = column.default_value};
}

std::string build_create_table_from_catalog(db::DbType engine, std::string_view schema, std::string_view table,
                                            const std::vector<ColumnDefinition>& columns) {
  // The dialect decides the syntax and the engine decides how defaults are read, so both are
  // derived from `engine` here and cannot disagree.
  const DdlDialect dialect = db::engine_kind_of_type(engine);
  return create_table_text(dialect, schema, table, columns, false, catalog_default_source(engine));
}

std::string build_create_table_from_snapshot(db::DbType engine, std::string_view schema, std::string_view table,
                                             const std::vector<db::ColumnInfo>& columns) {
  std::vector<ColumnDefinition> definitions;
  definitions.reserve(columns.size());
  for (const db::ColumnInfo& column : columns) definitions.push_back(column_definition_of(column));
  return build_create_table_from_catalog(engine, schema, table, definitions);
}

std::string build_table_definition(db::DbType engine, std::string_view schema, std::string_view table,
                                   const std::vector<ColumnDefinition>& columns, const db::TableStructure& structure) {
  // Catalogs spell the key type in two ways, the full words or the single letter "P", and both
  // must count.
  const auto is_primary = [](const db::KeyInfo& key) { return key.key_type == "PRIMARY KEY" || key.key_type == "P"; };
  // The primary key's names are collected before the indexes are read, so the index behind it can
  // be recognised by name. Without this the text would create that index a second time, beside the
  // PRIMARY KEY line.
  std::set<std::string> primary_names;
  for (const db::KeyInfo& key : structure.keys) {
    if (is_primary(key)) primary_names.insert(key.name);
  }
  std::vector<IndexDefinition> indexes;
  std::set<std::string> index_names;
  for (const db::IndexInfo& index : structure.indexes) {
    if (primary_names.contains(index.name)) continue;
    index_names.insert(index.name);
    indexes.push_back(IndexDefinition{.name = index.name,
                                      .columns = index.columns,
                                      .is_unique = index.is_unique,
                                      .is_constraint = index.is_constraint,
                                      .column_lengths = index.column_lengths});
  }
  for (const db::KeyInfo& key : structure.keys) {
    // Keys that an index of the same name already covers are skipped, so a unique constraint
    // reported in both lists is written once. For example, with index uq_mail and keys pk_user,
    // uq_mail and uq_code, where pk_user is primary, only uq_code is added here. What remains is
    // taken as unique, whatever its key type says. These names are compared exactly, case
    // included.
    if (is_primary(key) || index_names.contains(key.name)) continue;
    indexes.push_back(
        IndexDefinition{.name = key.name, .columns = key.columns, .is_unique = true, .is_constraint = true});
  }
  std::vector<ForeignKeyDefinition> foreign_keys;
  for (const db::ForeignKeyInfo& key : structure.foreign_keys) {
    foreign_keys.push_back(ForeignKeyDefinition{.name = key.name,
                                                .columns = key.columns,
                                                .referenced_schema = key.referenced_schema,
                                                .referenced_table = key.referenced_table,
                                                .referenced_columns = key.referenced_columns,
                                                .on_delete = key.on_delete,
                                                .on_update = key.on_update});
  }
  std::string text = build_create_table_from_catalog(engine, schema, table, columns);
  // The statements keep the order they are returned in, each on a new line after the table's
  // closing ");", since they can only run once the table exists.
  for (const std::string& statement : build_create_table_constraints(db::engine_kind_of_type(engine), schema, table,
                                                                     foreign_keys, indexes)) {
    text.append("\n").append(statement);
  }
  return text;
}

std::string build_create_table_postgres(std::string_view schema, std::string_view table,
                                        const std::vector<db::ColumnInfo>& columns) {
  return build_create_table_from_snapshot(db::DbType::kPostgresql, schema, table, columns);
}

std::string build_create_table_oracle(std::string_view schema, std::string_view table,
                                      const std::vector<db::ColumnInfo>& columns) {
  return build_create_table_from_snapshot(db::DbType::kOracle, schema, table, columns);
}

std::string build_create_table_sqlserver(std::string_view schema, std::string_view table,
                                         const std::vector<db::ColumnInfo>& columns) {
  return build_create_table_from_snapshot(db::DbType::kSqlserver, schema, table, columns);
}

}  // namespace quorvel::db::ddl

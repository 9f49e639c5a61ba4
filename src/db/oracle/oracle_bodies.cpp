// The Oracle bodies of the provider's catalog operations.

#include "db/oracle/oracle_catalog.hpp"
#include "db/oracle/oracle_ops.hpp"
#include "db/sql/row_change_sql.hpp"
#include "db/model/table_types.hpp"
#include "db/ddl/create_table.hpp"

namespace quorvel::db {

// The current database of an Oracle connection is its service name; asking
// the server adds nothing.
std::optional<std::string> engine_current_database(OracleProvider& engine, const core::CancelToken&) {
  return engine.handle.service_name;
}

// Returns the same service name as engine_current_database, as a list of one, so the two agree
// without a query; the cancel token goes unused.
std::vector<std::string> engine_databases(OracleProvider& engine, const core::CancelToken&) {
  return {engine.handle.service_name};
}

// The unnamed string_view argument is ignored: the schemas listed are whatever the connection in
// the handle can report.
std::vector<SchemaInfo> engine_schemas(OracleProvider& engine, std::string_view, const core::CancelToken& cancel) {
  std::vector<SchemaInfo> schemas;
  // The returned list is a temporary that lives until the loop ends, so its names can be moved out
  // instead of copied.
  for (std::string& name : oracle::oracle_list_schemas(engine.handle, cancel))
    schemas.push_back(SchemaInfo{.name = std::move(name)});
  return schemas;
}

std::vector<TableInfo> engine_tables(OracleProvider& engine, std::string_view schema, const core::CancelToken& cancel) {
  return oracle::oracle_list_tables(engine.handle, schema, cancel);
}

std::vector<ColumnInfo> engine_columns(OracleProvider& engine, std::string_view schema, std::string_view table,
                                       const core::CancelToken& cancel) {
  return oracle::oracle_list_columns(engine.handle, schema, table, cancel);
}

TableStructure engine_table_structure(OracleProvider& engine, std::string_view schema, std::string_view table,
                                      const core::CancelToken& cancel) {
  return oracle::oracle_table_details(engine.handle, schema, table, cancel);
}

// Each table goes through the same oracle_table_details call as engine_table_structure, so reading
// in bulk and reading singly give the same structure. The cancel token goes both to the loop and
// to each read.
NamedStructures engine_table_structures(OracleProvider& engine, std::string_view schema,
                                        const std::vector<std::string>& tables, const core::CancelToken& cancel) {
  return read_structures_one_by_one(tables, cancel, [&](const std::string& table) {
    return oracle::oracle_table_details(engine.handle, schema, table, cancel);
  });
}

// Any type that is not a view, routine or package, including one nobody recognises, falls through
// to the definition rebuilt as a table.
std::string engine_object_definition(OracleProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel) {
  // Packages have DDL of their own as well as views and routines.
  if (is_view_type(table_type) || is_routine_type(table_type) || oracle::oracle_ddl_kind(table_type) == "PACKAGE")
    return oracle::oracle_object_ddl(engine.handle, schema, name, table_type, cancel);
  return engine_table_definition(engine, schema, name, cancel);
}

// Builds the DDL from two catalog reads, the table's structure and its per-column extras, joined
// by column name.
std::string engine_table_definition(OracleProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel) {
  const TableStructure structure = oracle::oracle_table_details(engine.handle, schema, table, cancel);
  const std::map<std::string, oracle::OracleColumnExtras> extras =
      oracle::oracle_column_extras(engine.handle, schema, table, cancel);
  std::vector<ddl::ColumnDefinition> columns;
  for (const ColumnInfo& column : structure.columns) {
    columns.push_back(ddl::column_definition_of(column));
    const auto extra = extras.find(column.name);
    // A column without extras keeps exactly what column_definition_of gave it.
    if (extra == extras.end()) continue;
    // An identity's default is its hidden sequence, which the identity
    // clause makes again.
    if (!column.is_auto_increment) columns.back().default_value = extra->second.default_value;
    // Set for identity and ordinary columns alike, since only the default above depends on
    // is_auto_increment.
    columns.back().identity_always = extra->second.identity_always;
  }
  // The columns hold one entry per structure column, in the same order; the structure is passed
  // too for what lies outside the column list.
  return ddl::build_table_definition(DbType::kOracle, schema, table, columns, structure);
}

// Multi-row VALUES lists are not accepted by every Oracle release, so the answer is one row
// whatever the table or the last argument.
std::size_t engine_rows_per_insert(OracleProvider&, EngineSession&, const TableRef&, std::size_t) { return 1; }

}  // namespace quorvel::db

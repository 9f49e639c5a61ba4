// The SQL Server bodies of the provider's catalog operations.

#include "db/sqlserver/sqlserver_ops.hpp"
#include "db/sql/row_change_sql.hpp"
#include "db/sqlserver/sqlserver_catalog.hpp"
#include "db/sqlserver/sqlserver_values.hpp"
#include "db/model/table_types.hpp"
#include "db/ddl/create_table.hpp"

namespace quorvel::db {

std::optional<std::string> engine_current_database(SqlServerProvider& engine, const core::CancelToken& cancel) {
  return sqlserver::sqlserver_current_database(engine.handle, cancel);
}

// Ids 1 to 4 belong to SQL Server's own master, tempdb, model and msdb, so the filter leaves them
// out. A row whose name cell yields no text is skipped, not listed as an empty name.
std::vector<std::string> engine_databases(SqlServerProvider& engine, const core::CancelToken& cancel) {
  std::vector<std::string> names;
  for (const auto& row :
       sqlserver::sqlserver_query_rows(engine.handle, "SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name",
                                       cancel)
           .rows)
    if (auto name = sqlserver::json_cell_text(row, 0)) names.push_back(std::move(*name));
  return names;
}

// The unnamed argument is ignored: the handle alone decides which schemas are listed.
std::vector<SchemaInfo> engine_schemas(SqlServerProvider& engine, std::string_view, const core::CancelToken& cancel) {
  std::vector<SchemaInfo> schemas;
  for (std::string& name : sqlserver::sqlserver_list_schemas(engine.handle, cancel))
    schemas.push_back(SchemaInfo{.name = std::move(name)});
  return schemas;
}

std::vector<TableInfo> engine_tables(SqlServerProvider& engine, std::string_view schema, const core::CancelToken& cancel) {
  return sqlserver::sqlserver_list_tables(engine.handle, schema, cancel);
}

std::vector<ColumnInfo> engine_columns(SqlServerProvider& engine, std::string_view schema, std::string_view table,
                                       const core::CancelToken& cancel) {
  return sqlserver::sqlserver_list_columns(engine.handle, schema, table, cancel);
}

TableStructure engine_table_structure(SqlServerProvider& engine, std::string_view schema, std::string_view table,
                                      const core::CancelToken& cancel) {
  return sqlserver::sqlserver_table_details(engine.handle, schema, table, cancel);
}

NamedStructures engine_table_structures(SqlServerProvider& engine, std::string_view schema,
                                        const std::vector<std::string>& tables, const core::CancelToken& cancel) {
  // Each table costs its own read through sqlserver_table_details. The token goes both to the
  // helper that walks the list and to every single read.
  return read_structures_one_by_one(tables, cancel, [&](const std::string& table) {
    return sqlserver::sqlserver_table_details(engine.handle, schema, table, cancel);
  });
}

std::string engine_object_definition(SqlServerProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel) {
  // Views and routines get their definition from the server-side lookup. Any type that neither
  // test recognises falls through and is built as a table.
  if (is_view_type(table_type) || is_routine_type(table_type))
    return sqlserver::sqlserver_object_ddl(engine.handle, schema, name, table_type, cancel);
  return engine_table_definition(engine, schema, name, cancel);
}

// SQL Server keeps no CREATE TABLE text, so the statement is put together from catalog reads: the
// structure first, then the identity settings, which are merged in by column name.
std::string engine_table_definition(SqlServerProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel) {
  const TableStructure structure = sqlserver::sqlserver_table_details(engine.handle, schema, table, cancel);
  const std::map<std::string, sqlserver::IdentitySeed> seeds =
      sqlserver::sqlserver_identity_seeds(engine.handle, schema, table, cancel);
  std::vector<ddl::ColumnDefinition> columns;
  for (const ColumnInfo& column : structure.columns) {
    columns.push_back(ddl::column_definition_of(column));
    // A column without an entry keeps what column_definition_of gave it. For a column declared
    // IDENTITY(100,5) the entry sets seed 100 and increment 5.
    if (const auto seed = seeds.find(column.name); seed != seeds.end()) {
      columns.back().identity_seed = seed->second.seed;
      columns.back().identity_increment = seed->second.increment;
    }
  }
  // `columns` follows the order of `structure.columns` and carries the identity values added
  // above; the structure itself is passed on unchanged.
  return ddl::build_table_definition(DbType::kSqlserver, schema, table, columns, structure);
}

// Neither the session nor the table is consulted, so no query is sent and tables with the same
// number of columns get the same answer.
std::size_t engine_rows_per_insert(SqlServerProvider&, EngineSession&, const TableRef&, std::size_t columns) {
  return rows_per_insert_within(2'000, columns);
}

}  // namespace quorvel::db

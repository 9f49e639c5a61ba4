// The SQL Server and Oracle bodies of the browsing operations: catalog
// answers from their catalog readers, read one table at a time where a batch
// is asked for. Their row-editing sessions are not part of this build (see
// engines_pending.cpp): their client seams send no bound values yet.

#include "app/app_error.hpp"
#include "core/json.hpp"
#include "db/oracle/oracle_catalog.hpp"
#include "db/provider/engine_ops.hpp"
#include "db/sqlserver/sqlserver_catalog.hpp"
#include "db/table_types.hpp"

namespace quorvel::db {
namespace {

// One table after the other with the single-table reader; a name listed
// twice is read twice and keeps the later result; the first failure fails
// the whole list.
template <typename ReadOne>
NamedStructures collect_table_structures(const std::vector<std::string>& tables, ReadOne read_one) {
  NamedStructures structures;
  for (const std::string& name : tables) put_structure(structures, name, read_one(name));
  return structures;
}

std::vector<SchemaInfo> as_schemas(std::vector<std::string> names) {
  std::vector<SchemaInfo> schemas;
  for (std::string& name : names) schemas.push_back({.name = std::move(name)});
  return schemas;
}

}  // namespace

// SQL Server

std::optional<std::string> engine_current_database(SqlServerProvider& engine, const core::CancelToken& cancel) {
  return sqlserver::sqlserver_current_database(engine.handle, cancel);
}

std::vector<std::string> engine_databases(SqlServerProvider& engine, const core::CancelToken& cancel) {
  // Database ids 1 to 4 are the system databases.
  const QueryResult result = execute_script(engine, "SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name",
                                            engine.timeout_secs, cancel);
  std::vector<std::string> names;
  for (const auto& row : result.rows) {
    if (row.empty() || row[0].text.empty() || row[0].text.front() != '"') continue;
    names.push_back(core::read_json_text<std::string>(row[0].text));
  }
  return names;
}

std::vector<SchemaInfo> engine_schemas(SqlServerProvider& engine, std::string_view, const core::CancelToken& cancel) {
  return as_schemas(sqlserver::sqlserver_list_schemas(engine.handle, cancel));
}

std::vector<TableInfo> engine_tables(SqlServerProvider& engine, std::string_view schema,
                                     const core::CancelToken& cancel) {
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
  return collect_table_structures(tables, [&](const std::string& name) {
    return sqlserver::sqlserver_table_details(engine.handle, schema, name, cancel);
  });
}

std::string engine_object_definition(SqlServerProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel) {
  return sqlserver::sqlserver_object_ddl(engine.handle, schema, name, table_type, cancel);
}

std::string engine_table_definition(SqlServerProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel) {
  return sqlserver::sqlserver_object_ddl(engine.handle, schema, table, "BASE TABLE", cancel);
}

// Oracle: the database is the service the connection names.

std::optional<std::string> engine_current_database(OracleProvider& engine, const core::CancelToken&) {
  return engine.handle.service_name;
}

std::vector<std::string> engine_databases(OracleProvider& engine, const core::CancelToken&) {
  return {engine.handle.service_name};
}

std::vector<SchemaInfo> engine_schemas(OracleProvider& engine, std::string_view, const core::CancelToken& cancel) {
  return as_schemas(oracle::oracle_list_schemas(engine.handle, cancel));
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

NamedStructures engine_table_structures(OracleProvider& engine, std::string_view schema,
                                        const std::vector<std::string>& tables, const core::CancelToken& cancel) {
  return collect_table_structures(tables, [&](const std::string& name) {
    return oracle::oracle_table_details(engine.handle, schema, name, cancel);
  });
}

std::string engine_object_definition(OracleProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel) {
  return oracle::oracle_object_ddl(engine.handle, schema, name, table_type, cancel);
}

std::string engine_table_definition(OracleProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel) {
  return oracle::oracle_object_ddl(engine.handle, schema, table, "TABLE", cancel);
}

}  // namespace quorvel::db

#pragma once
// The per-engine bodies of the browsing and editing operations: every engine
// provides each function below for its `DbProvider` alternative, and the
// engine-neutral operations (catalog_ops.hpp, row_edit_ops.hpp,
// table_page.hpp, schema capture) visit the variant and call them. A missing
// overload is a compile error. Catalog bodies apply the engine's own
// time-out and stop at the next query or table once their token is
// cancelled. `engine_user_databases` is MySQL's alone.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/engine_session.hpp"
#include "db/model/catalog.hpp"

namespace quorvel::db {

// Table structures by table name, one per distinct requested name, in the
// order the names were first requested.
using NamedStructures = std::vector<std::pair<std::string, TableStructure>>;

// Adds `structure` under `name`; an earlier entry of that name is replaced.
void put_structure(NamedStructures& structures, const std::string& name, TableStructure structure);

// The structure of each distinct name of `tables` in request order, read by
// `read_one` one table after the other. A cancelled `cancel` stops the list
// before its next table ("Query cancelled"); the first failure ends it.
NamedStructures read_structures_one_by_one(const std::vector<std::string>& tables, const core::CancelToken& cancel,
                                           const std::function<TableStructure(const std::string&)>& read_one);

// The distinct names of `tables` in request order with their structure from
// `by_name`; a name it lacks gets an empty structure.
NamedStructures structures_in_request_order(const std::vector<std::string>& tables,
                                            const std::map<std::string, TableStructure>& by_name);

// PostgresProvider
std::optional<std::string> engine_current_database(PostgresProvider& engine, const core::CancelToken& cancel);
std::vector<std::string> engine_databases(PostgresProvider& engine, const core::CancelToken& cancel);
std::vector<SchemaInfo> engine_schemas(PostgresProvider& engine, std::string_view database, const core::CancelToken& cancel);
std::vector<TableInfo> engine_tables(PostgresProvider& engine, std::string_view schema, const core::CancelToken& cancel);
std::vector<ColumnInfo> engine_columns(PostgresProvider& engine, std::string_view schema, std::string_view table,
                                       const core::CancelToken& cancel);
TableStructure engine_table_structure(PostgresProvider& engine, std::string_view schema, std::string_view table,
                                      const core::CancelToken& cancel);
NamedStructures engine_table_structures(PostgresProvider& engine, std::string_view schema, const std::vector<std::string>& tables,
                                        const core::CancelToken& cancel);
std::string engine_object_definition(PostgresProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel);
std::string engine_table_definition(PostgresProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel);
void with_engine_session(PostgresProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work);

// MySqlProvider
std::optional<std::string> engine_current_database(MySqlProvider& engine, const core::CancelToken& cancel);
std::vector<std::string> engine_databases(MySqlProvider& engine, const core::CancelToken& cancel);
std::vector<SchemaInfo> engine_schemas(MySqlProvider& engine, std::string_view database, const core::CancelToken& cancel);
std::vector<TableInfo> engine_tables(MySqlProvider& engine, std::string_view schema, const core::CancelToken& cancel);
std::vector<ColumnInfo> engine_columns(MySqlProvider& engine, std::string_view schema, std::string_view table,
                                       const core::CancelToken& cancel);
TableStructure engine_table_structure(MySqlProvider& engine, std::string_view schema, std::string_view table,
                                      const core::CancelToken& cancel);
NamedStructures engine_table_structures(MySqlProvider& engine, std::string_view schema, const std::vector<std::string>& tables,
                                        const core::CancelToken& cancel);
std::string engine_object_definition(MySqlProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel);
std::string engine_table_definition(MySqlProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel);
void with_engine_session(MySqlProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work);
// MySQL alone: its databases are its schemas, so the databases that hold
// user objects are its user schemas (information_schema,
// performance_schema, mysql and sys left out).
std::vector<std::string> engine_user_databases(MySqlProvider& engine, const core::CancelToken& cancel);

// OracleProvider
std::optional<std::string> engine_current_database(OracleProvider& engine, const core::CancelToken& cancel);
std::vector<std::string> engine_databases(OracleProvider& engine, const core::CancelToken& cancel);
std::vector<SchemaInfo> engine_schemas(OracleProvider& engine, std::string_view database, const core::CancelToken& cancel);
std::vector<TableInfo> engine_tables(OracleProvider& engine, std::string_view schema, const core::CancelToken& cancel);
std::vector<ColumnInfo> engine_columns(OracleProvider& engine, std::string_view schema, std::string_view table,
                                       const core::CancelToken& cancel);
TableStructure engine_table_structure(OracleProvider& engine, std::string_view schema, std::string_view table,
                                      const core::CancelToken& cancel);
NamedStructures engine_table_structures(OracleProvider& engine, std::string_view schema, const std::vector<std::string>& tables,
                                        const core::CancelToken& cancel);
std::string engine_object_definition(OracleProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel);
std::string engine_table_definition(OracleProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel);
void with_engine_session(OracleProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work);

// SqlServerProvider
std::optional<std::string> engine_current_database(SqlServerProvider& engine, const core::CancelToken& cancel);
std::vector<std::string> engine_databases(SqlServerProvider& engine, const core::CancelToken& cancel);
std::vector<SchemaInfo> engine_schemas(SqlServerProvider& engine, std::string_view database, const core::CancelToken& cancel);
std::vector<TableInfo> engine_tables(SqlServerProvider& engine, std::string_view schema, const core::CancelToken& cancel);
std::vector<ColumnInfo> engine_columns(SqlServerProvider& engine, std::string_view schema, std::string_view table,
                                       const core::CancelToken& cancel);
TableStructure engine_table_structure(SqlServerProvider& engine, std::string_view schema, std::string_view table,
                                      const core::CancelToken& cancel);
NamedStructures engine_table_structures(SqlServerProvider& engine, std::string_view schema, const std::vector<std::string>& tables,
                                        const core::CancelToken& cancel);
std::string engine_object_definition(SqlServerProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel);
std::string engine_table_definition(SqlServerProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel);
void with_engine_session(SqlServerProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work);

// SqliteProvider
std::optional<std::string> engine_current_database(SqliteProvider& engine, const core::CancelToken& cancel);
std::vector<std::string> engine_databases(SqliteProvider& engine, const core::CancelToken& cancel);
std::vector<SchemaInfo> engine_schemas(SqliteProvider& engine, std::string_view database, const core::CancelToken& cancel);
std::vector<TableInfo> engine_tables(SqliteProvider& engine, std::string_view schema, const core::CancelToken& cancel);
std::vector<ColumnInfo> engine_columns(SqliteProvider& engine, std::string_view schema, std::string_view table,
                                       const core::CancelToken& cancel);
TableStructure engine_table_structure(SqliteProvider& engine, std::string_view schema, std::string_view table,
                                      const core::CancelToken& cancel);
NamedStructures engine_table_structures(SqliteProvider& engine, std::string_view schema, const std::vector<std::string>& tables,
                                        const core::CancelToken& cancel);
std::string engine_object_definition(SqliteProvider& engine, std::string_view schema, std::string_view name,
                                     std::string_view table_type, const core::CancelToken& cancel);
std::string engine_table_definition(SqliteProvider& engine, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel);
void with_engine_session(SqliteProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work);

}  // namespace quorvel::db

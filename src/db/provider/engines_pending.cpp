// Engines whose catalog readers and sessions are not part of this build
// yet: every browsing and editing operation on them fails with a clear
// connection error instead of reaching a driver that is not there.

#include "app/app_error.hpp"
#include "db/provider/engine_ops.hpp"

namespace quorvel::db {
namespace {

[[noreturn]] void pending(std::string_view engine) {
  throw app::AppError::connection(std::string(engine) + " browsing and row editing are not available in this build yet");
}

}  // namespace

// PostgreSQL
std::optional<std::string> engine_current_database(PostgresProvider&, const core::CancelToken&) { pending("PostgreSQL"); }
std::vector<std::string> engine_databases(PostgresProvider&, const core::CancelToken&) { pending("PostgreSQL"); }
std::vector<SchemaInfo> engine_schemas(PostgresProvider&, std::string_view, const core::CancelToken&) { pending("PostgreSQL"); }
std::vector<TableInfo> engine_tables(PostgresProvider&, std::string_view, const core::CancelToken&) { pending("PostgreSQL"); }
std::vector<ColumnInfo> engine_columns(PostgresProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("PostgreSQL");
}
TableStructure engine_table_structure(PostgresProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("PostgreSQL");
}
NamedStructures engine_table_structures(PostgresProvider&, std::string_view, const std::vector<std::string>&,
                                        const core::CancelToken&) {
  pending("PostgreSQL");
}
std::string engine_object_definition(PostgresProvider&, std::string_view, std::string_view, std::string_view,
                                     const core::CancelToken&) {
  pending("PostgreSQL");
}
std::string engine_table_definition(PostgresProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("PostgreSQL");
}
void with_engine_session(PostgresProvider&, const core::CancelToken&, const EngineSessionWork&) { pending("PostgreSQL"); }

// MySQL and MariaDB
std::optional<std::string> engine_current_database(MySqlProvider&, const core::CancelToken&) { pending("MySQL and MariaDB"); }
std::vector<std::string> engine_databases(MySqlProvider&, const core::CancelToken&) { pending("MySQL and MariaDB"); }
std::vector<SchemaInfo> engine_schemas(MySqlProvider&, std::string_view, const core::CancelToken&) { pending("MySQL and MariaDB"); }
std::vector<TableInfo> engine_tables(MySqlProvider&, std::string_view, const core::CancelToken&) { pending("MySQL and MariaDB"); }
std::vector<ColumnInfo> engine_columns(MySqlProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("MySQL and MariaDB");
}
TableStructure engine_table_structure(MySqlProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("MySQL and MariaDB");
}
NamedStructures engine_table_structures(MySqlProvider&, std::string_view, const std::vector<std::string>&,
                                        const core::CancelToken&) {
  pending("MySQL and MariaDB");
}
std::string engine_object_definition(MySqlProvider&, std::string_view, std::string_view, std::string_view,
                                     const core::CancelToken&) {
  pending("MySQL and MariaDB");
}
std::string engine_table_definition(MySqlProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("MySQL and MariaDB");
}
void with_engine_session(MySqlProvider&, const core::CancelToken&, const EngineSessionWork&) { pending("MySQL and MariaDB"); }

// Oracle
std::string engine_table_definition(OracleProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("Oracle");
}
void with_engine_session(OracleProvider&, const core::CancelToken&, const EngineSessionWork&) { pending("Oracle"); }

// SQL Server
std::string engine_table_definition(SqlServerProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("SQL Server");
}
void with_engine_session(SqlServerProvider&, const core::CancelToken&, const EngineSessionWork&) { pending("SQL Server"); }

// SQLite
std::optional<std::string> engine_current_database(SqliteProvider&, const core::CancelToken&) { pending("SQLite"); }
std::vector<std::string> engine_databases(SqliteProvider&, const core::CancelToken&) { pending("SQLite"); }
std::vector<SchemaInfo> engine_schemas(SqliteProvider&, std::string_view, const core::CancelToken&) { pending("SQLite"); }
std::vector<TableInfo> engine_tables(SqliteProvider&, std::string_view, const core::CancelToken&) { pending("SQLite"); }
std::vector<ColumnInfo> engine_columns(SqliteProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("SQLite");
}
TableStructure engine_table_structure(SqliteProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("SQLite");
}
NamedStructures engine_table_structures(SqliteProvider&, std::string_view, const std::vector<std::string>&,
                                        const core::CancelToken&) {
  pending("SQLite");
}
std::string engine_object_definition(SqliteProvider&, std::string_view, std::string_view, std::string_view,
                                     const core::CancelToken&) {
  pending("SQLite");
}
std::string engine_table_definition(SqliteProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("SQLite");
}
void with_engine_session(SqliteProvider&, const core::CancelToken&, const EngineSessionWork&) { pending("SQLite"); }

}  // namespace quorvel::db

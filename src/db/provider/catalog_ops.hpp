#pragma once
// The catalog questions of the schema browser on an open connection: the
// current database, the databases, schemas, tables, columns and structures,
// and object definitions. Each visits the connection's `DbProvider` once and
// hands the work to the engine's body (engine_ops.hpp). They only read, so
// no read-only rule applies. Every function throws core::AppError as the
// engine's reader reports it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "db/provider/engine_ops.hpp"

namespace quorvel::db {

// PostgreSQL, MySQL and SQL Server ask the server; Oracle answers its service
// name and SQLite "main" without touching it. None when no database is
// selected (MySQL).
std::optional<std::string> read_current_database(DbProvider& provider, const core::CancelToken& cancel = {});

// The server's databases. PostgreSQL falls back to the current database
// alone when its listing fails or is empty.
std::vector<std::string> read_databases(DbProvider& provider, const core::CancelToken& cancel = {});

// MySQL and MariaDB: one schema named `database` (no query); SQLite: "main";
// the others: the schemas of the connection's database.
std::vector<SchemaInfo> read_schemas(DbProvider& provider, std::string_view database,
                                     const core::CancelToken& cancel = {});

std::vector<TableInfo> read_tables(DbProvider& provider, std::string_view schema,
                                   const core::CancelToken& cancel = {});

std::vector<ColumnInfo> read_columns(DbProvider& provider, std::string_view schema, std::string_view table,
                                     const core::CancelToken& cancel = {});

TableStructure read_table_structure(DbProvider& provider, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel = {});

// The name of the table's primary-key constraint as the catalog reports it;
// none when the table has no primary key.
std::optional<std::string> read_primary_key_name(DbProvider& provider, std::string_view schema,
                                                 std::string_view table, const core::CancelToken& cancel = {});

// One structure per distinct name of `tables`, keyed as requested; all or
// nothing: the first failure fails the call. An empty list gives none.
NamedStructures read_table_structures(DbProvider& provider, std::string_view schema,
                                      const std::vector<std::string>& tables, const core::CancelToken& cancel = {});

// The DDL of any object: views and routines from the engine's definition
// reader, tables as `table_definition` gives them (MySQL and SQLite: the
// server's own text for every type).
std::string object_definition(DbProvider& provider, std::string_view schema, std::string_view name,
                              std::string_view table_type, const core::CancelToken& cancel = {});

// The CREATE text of a table.
std::string table_definition(DbProvider& provider, std::string_view schema, std::string_view table,
                             const core::CancelToken& cancel = {});

// Calls `work` once with a provider whose catalog reads above all run on one
// session of `provider`, held for the call: PostgreSQL's and MySQL's readers
// otherwise take a pooled session, and pass its checks, per query. The
// other engines get `provider` itself. The session goes back after `work`
// unless it was left unusable. Throws what `work` throws, and AppError
// Connection when no session can be had.
void with_one_catalog_session(DbProvider& provider, const std::function<void(DbProvider&)>& work);

}  // namespace quorvel::db

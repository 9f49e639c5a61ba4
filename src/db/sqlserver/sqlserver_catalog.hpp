#pragma once
// The SQL Server catalog readers: current database, schemas, tables with
// views and routines, columns, table structure and object definitions, each
// a fixed catalog query with the names embedded as N'...' literals.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "db/sqlserver/sqlserver_executor.hpp"
#include "db/model/catalog.hpp"

namespace quorvel::db::sqlserver {

// `name` as a Unicode string literal: N'…' with single quotes doubled.
std::string sqlserver_literal(std::string_view name);

// All readers throw the AppError of sqlserver_query_rows unchanged.
std::optional<std::string> sqlserver_current_database(const SqlServerHandle& handle, const core::CancelToken& cancel);
std::vector<std::string> sqlserver_list_schemas(const SqlServerHandle& handle, const core::CancelToken& cancel);
// Tables and views by name, then procedures and functions; a failing routine
// query leaves the routines out.
std::vector<TableInfo> sqlserver_list_tables(const SqlServerHandle& handle, std::string_view schema,
                                             const core::CancelToken& cancel);
std::vector<ColumnInfo> sqlserver_list_columns(const SqlServerHandle& handle, std::string_view schema,
                                               std::string_view table, const core::CancelToken& cancel);
// Columns, keys, foreign keys, indexes and the MS_Description comment; a
// failing comment query gives no comment.
TableStructure sqlserver_table_details(const SqlServerHandle& handle, std::string_view schema,
                                       std::string_view table, const core::CancelToken& cancel);
// The IDENTITY seed and increment of each identity column of the table, by
// column name, as the server writes the numbers.
struct IdentitySeed {
  std::string seed = "1";
  std::string increment = "1";
};
std::map<std::string, IdentitySeed> sqlserver_identity_seeds(const SqlServerHandle& handle, std::string_view schema,
                                                             std::string_view table, const core::CancelToken& cancel);
// A table's CREATE TABLE assembled by the server, or a view's or routine's
// stored module text. Throws Query "Could not read CREATE {KIND} statement"
// when the server gives no text.
std::string sqlserver_object_ddl(const SqlServerHandle& handle, std::string_view schema, std::string_view name,
                                 std::string_view kind, const core::CancelToken& cancel);

}  // namespace quorvel::db::sqlserver

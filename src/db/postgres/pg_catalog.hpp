#pragma once
// The PostgreSQL catalog readers: current database, schemas, tables with
// views and routines, columns, keys, foreign keys, indexes and comments of a
// table (one table, or many in one set of queries), and view and routine
// definitions. Names are always bound as parameters. A cancelled `cancel`
// stops a reader before its next query ("Query cancelled").

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "db/postgres/pg_executor.hpp"
#include <set>

#include "db/model/catalog.hpp"

namespace quorvel::db::postgres {

// Table name -> its structure, for the readers of many tables.
using StructureMap = std::map<std::string, TableStructure>;

std::string pg_current_database(const PgHandle& handle, const core::CancelToken& cancel = {});
std::vector<std::string> pg_list_schemas(const PgHandle& handle, const core::CancelToken& cancel = {});
// Tables and views, then routines (a failing routine query leaves them out).
std::vector<TableInfo> pg_list_tables(const PgHandle& handle, const std::string& schema,
                                      const core::CancelToken& cancel = {});
std::vector<ColumnInfo> pg_list_columns(const PgHandle& handle, const std::string& schema, const std::string& table,
                                        const core::CancelToken& cancel = {});
TableStructure pg_table_details(const PgHandle& handle, const std::string& schema, const std::string& table,
                                const core::CancelToken& cancel = {});
// Five queries per 48 tables, each binding the names as one array. Rows are
// filed under the table name exactly: PostgreSQL's names are case-sensitive,
// so "Orders" and "orders" are two tables.
StructureMap pg_table_details_batch(const PgHandle& handle, const std::string& schema,
                                    const std::vector<std::string>& tables, const core::CancelToken& cancel = {});
// The columns of the table whose identity is GENERATED ALWAYS (refusing
// explicit values), which the column listing reports only as auto-increment.
std::set<std::string> pg_always_identity_columns(const PgHandle& handle, const std::string& schema,
                                                 const std::string& table, const core::CancelToken& cancel = {});
// The definition of a view or routine; a base table is refused.
std::string pg_object_ddl(const PgHandle& handle, const std::string& schema, const std::string& name,
                          const std::string& object_type, const core::CancelToken& cancel = {});

}  // namespace quorvel::db::postgres

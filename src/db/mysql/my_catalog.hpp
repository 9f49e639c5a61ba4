#pragma once
// The MySQL and MariaDB catalog readers (a schema is a database): current
// database, databases, tables with views and routines, columns, keys,
// foreign keys, indexes and comments of one table or many, and CREATE
// statements. Values are bound as parameters; identifiers in SHOW
// statements are backtick-quoted. A cancelled `cancel` stops a reader before
// its next query ("Query cancelled").

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "db/mysql/my_executor.hpp"
#include "db/model/catalog.hpp"

namespace quorvel::db::mysql {

using StructureMap = std::map<std::string, TableStructure>;

std::optional<std::string> my_current_database(const MyHandle& handle, const core::CancelToken& cancel = {});
std::vector<std::string> my_list_databases(const MyHandle& handle, const core::CancelToken& cancel = {});
// `names` without information_schema, performance_schema, mysql and sys.
std::vector<std::string> without_mysql_system_schemas(std::vector<std::string> names);
std::vector<TableInfo> my_list_tables(const MyHandle& handle, const std::string& schema,
                                      const core::CancelToken& cancel = {});
std::vector<ColumnInfo> my_list_columns(const MyHandle& handle, const std::string& schema, const std::string& table,
                                        const core::CancelToken& cancel = {});
TableStructure my_table_details(const MyHandle& handle, const std::string& schema, const std::string& table,
                                const core::CancelToken& cancel = {});
// One query for the server's name folding, then five per 48 tables (names
// that differ only in case in separate queries where they are two tables);
// every table name is a bound parameter. Rows are filed under the requested
// name exactly, or ignoring ASCII case on a server that folds table names
// (lower_case_table_names 1 or 2), where "Orders" and "orders" are one table.
StructureMap my_table_details_batch(const MyHandle& handle, const std::string& schema,
                                    const std::vector<std::string>& tables, const core::CancelToken& cancel = {});
std::string my_show_create_table(const MyHandle& handle, const std::string& schema, const std::string& name,
                                 const core::CancelToken& cancel = {});
std::string my_object_ddl(const MyHandle& handle, const std::string& schema, const std::string& name,
                          const std::string& object_type, const core::CancelToken& cancel = {});

}  // namespace quorvel::db::mysql

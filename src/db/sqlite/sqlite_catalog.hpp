#pragma once
// The SQLite catalog: tables and views, columns, table structure (keys,
// unique constraints, foreign keys, indexes) and stored CREATE texts, all
// read from the `main` database with names bound as parameters. The
// provider-facing readers run on the blocking pool under the connection's
// time-out; the `sqlite_read_*` routines run inside a caller's locked task.

#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "db/sqlite/sqlite_provider.hpp"
#include "db/model/catalog.hpp"

struct sqlite3;

namespace quorvel::db {

// Tables and views (no sqlite_* objects), by name; each carries `schema`.
// `cancel` stops a reader like its deadline does ("Query cancelled").
std::vector<TableInfo> sqlite_list_tables(SqliteProvider& provider, std::string_view schema,
                                          const core::CancelToken& cancel = {});
std::vector<ColumnInfo> sqlite_list_columns(SqliteProvider& provider, std::string_view table,
                                            const core::CancelToken& cancel = {});
TableStructure sqlite_table_structure(SqliteProvider& provider, std::string_view table,
                                      const core::CancelToken& cancel = {});
// The stored CREATE text with a closing ";". Query "Table {} not found" when
// no table or view has that name.
std::string sqlite_object_ddl(SqliteProvider& provider, std::string_view name, const core::CancelToken& cancel = {});

// Caller holds the connection lock. A missing table gives no columns.
// `schema` names the database that holds the table ("temp", an attached one).
std::vector<ColumnInfo> sqlite_read_columns(sqlite3* db, std::string_view table, std::string_view schema = "main");
TableStructure sqlite_read_table_details(sqlite3* db, std::string_view table);

}  // namespace quorvel::db

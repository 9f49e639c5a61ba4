#pragma once
// The MySQL and MariaDB bodies of the browsing and editing operations that the
// engine-neutral provider layer (db/provider/) calls by overload on
// `MySqlProvider`: catalog answers, the engine session, the rows of an INSERT
// batch, and which of its server codes mean a refusal for want of rights. Defined in this
// folder's *_bodies.cpp and provider files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "db/mysql/mysql_provider.hpp"
#include "db/model/catalog.hpp"
#include "db/model/catalog_gathering.hpp"
#include "db/model/engine_session.hpp"
#include "db/model/table_ref.hpp"

namespace quorvel::db {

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

// The rows one INSERT of a batch into `table` carries. A table without
// transactions (MyISAM, Aria, MEMORY and the like) keeps what a failing
// statement wrote before its bad row, so there each row is a statement of
// its own; it asks the catalog on `session` which kind `table` is.
std::size_t engine_rows_per_insert(MySqlProvider& engine, EngineSession& session, const TableRef& table,
                                   std::size_t columns);

// Whether the server refused a statement for want of rights: errors 1044
// (database), 1142 (table), 1143 (column), 1227 (a global privilege such as
// PROCESS or SUPER) and 1370 (routine).
bool is_rights_refusal(const MySqlProvider& engine, const core::ServerCode& code);

}  // namespace quorvel::db

#pragma once
// The PostgreSQL bodies of the browsing and editing operations that the
// engine-neutral provider layer (db/provider/) calls by overload on
// `PostgresProvider`: catalog answers, the engine session, the rows of an INSERT
// batch, and which of its server codes mean a refusal for want of rights. Defined in this
// folder's *_bodies.cpp and provider files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "db/postgres/postgres_provider.hpp"
#include "db/model/catalog.hpp"
#include "db/model/catalog_gathering.hpp"
#include "db/model/engine_session.hpp"
#include "db/model/table_ref.hpp"

namespace quorvel::db {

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

// The rows one INSERT of a batch into `table` carries: PostgreSQL binds up
// to 65,535 values to a statement.
std::size_t engine_rows_per_insert(PostgresProvider& engine, EngineSession& session, const TableRef& table,
                                   std::size_t columns);

// Whether the server refused a statement for want of rights: SQLSTATE 42501
// (insufficient_privilege).
bool is_rights_refusal(const PostgresProvider& engine, const core::ServerCode& code);

}  // namespace quorvel::db

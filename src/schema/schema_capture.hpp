#pragma once
// Reading the live schema of an open connection into a `SchemaSnapshot`:
// every table, view and routine of the selected schemas with columns,
// foreign keys, indexes and view or routine definitions. Used by schema
// versioning for the live side of every comparison. It only reads.

#include "core/cancel.hpp"
#include "db/connection/connection_input.hpp"
#include "db/provider/db_provider.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

// Walks the schemas that the settings' schema setting selects (system
// schemas, SQL Server's system databases and the migrations table left out),
// one table at a time. A table whose structure cannot be read keeps its
// columns alone; a definition that cannot be read is left out. Throws
// core::AppError from the database, schema, table and column readers.
SchemaSnapshot capture_schema_snapshot(db::DbProvider& provider, const db::ConnectionInput& settings,
                                               const core::CancelToken& cancel = {});

}  // namespace quorvel::schema

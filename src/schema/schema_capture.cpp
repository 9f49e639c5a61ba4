#include "schema/schema_capture.hpp"

#include "core/app_error.hpp"
#include "core/time_stamp.hpp"
#include "core/unicode_text.hpp"
#include "db/mysql/my_catalog.hpp"
#include "db/provider/catalog_ops.hpp"
#include "db/model/table_types.hpp"

namespace quorvel::schema {
namespace {

std::string snapshot_database(db::DbProvider& provider, const db::ConnectionInput& settings, db::EngineKind kind,
                              const core::CancelToken& cancel) {
  if (kind == db::EngineKind::kSqlite) return "main";
  if (!core::trim_unicode_white_space(settings.database).empty()) return settings.database;
  const std::optional<std::string> current = db::read_current_database(provider, cancel);
  switch (kind) {
    case db::EngineKind::kPostgres:
      return current.value_or("postgres");
    case db::EngineKind::kSqlServer:
      return current.value_or("master");
    default:
      return current.value_or("");
  }
}

std::vector<std::string> snapshot_schemas(db::DbProvider& provider, const db::ConnectionInput& settings, db::EngineKind kind,
                                          const std::string& database, const core::CancelToken& cancel) {
  std::vector<std::string> names;
  if (kind == db::EngineKind::kSqlite) return {"main"};
  if (kind == db::EngineKind::kMySql) {
    if (!database.empty()) return {database};
    return db::mysql::without_mysql_system_schemas(db::read_databases(provider, cancel));
  }
  for (db::SchemaInfo& schema : db::read_schemas(provider, database, cancel)) {
    const bool system = (kind == db::EngineKind::kPostgres && schema::is_postgres_system_schema(schema.name)) ||
                        (kind == db::EngineKind::kOracle && schema::is_oracle_system_schema(schema.name)) ||
                        (kind == db::EngineKind::kSqlServer && schema::is_sqlserver_snapshot_system_schema(schema.name));
    if (!system && schema::schema_is_selected(settings.schema, schema.name)) names.push_back(std::move(schema.name));
  }
  return names;
}

db::DbType snapshot_db_type(db::EngineKind kind, const db::ConnectionInput& settings) {
  switch (kind) {
    case db::EngineKind::kPostgres:
      return db::DbType::kPostgresql;
    case db::EngineKind::kOracle:
      return db::DbType::kOracle;
    case db::EngineKind::kSqlServer:
      return db::DbType::kSqlserver;
    default:
      return settings.db_type;
  }
}

SchemaSnapshotTable capture_table(db::DbProvider& provider, db::EngineKind kind, const std::string& schema_name,
                                          const db::TableInfo& listed, const core::CancelToken& cancel) {
  SchemaSnapshotTable table{.schema = schema_name, .name = listed.name, .table_type = listed.table_type};
  try {
    db::TableStructure structure = db::read_table_structure(provider, schema_name, listed.name, cancel);
    table.indexes = schema::non_foreign_key_indexes(structure.foreign_keys, structure.indexes);
    table.columns = std::move(structure.columns);
    table.foreign_keys = std::move(structure.foreign_keys);
  } catch (const core::AppError&) {
    table.columns = db::read_columns(provider, schema_name, listed.name, cancel);
  }
  const bool wants_definition = kind == db::EngineKind::kSqlite
                                    ? db::is_view_type(listed.table_type)
                                    : db::is_view_type(listed.table_type) || db::is_routine_type(listed.table_type);
  if (wants_definition) {
    try {
      table.definition = db::object_definition(provider, schema_name, listed.name, listed.table_type, cancel);
    } catch (const core::AppError&) {
      // A definition the reader cannot give is left out of the snapshot.
    }
  }
  return table;
}

}  // namespace

SchemaSnapshot capture_schema_snapshot(db::DbProvider& provider, const db::ConnectionInput& settings,
                                               const core::CancelToken& cancel) {
  const auto kind = static_cast<db::EngineKind>(provider.index());
  SchemaSnapshot snapshot;
  snapshot.db_type = snapshot_db_type(kind, settings);
  snapshot.connection_id = settings.id;
  snapshot.database = snapshot_database(provider, settings, kind, cancel);
  if (!(kind == db::EngineKind::kSqlServer && schema::is_sqlserver_system_database(snapshot.database))) {
    for (const std::string& schema_name : snapshot_schemas(provider, settings, kind, snapshot.database, cancel)) {
      for (const db::TableInfo& listed : db::read_tables(provider, schema_name, cancel)) {
        if (listed.name == schema::kMigrationsTable) continue;
        snapshot.tables.push_back(capture_table(provider, kind, schema_name, listed, cancel));
      }
    }
  }
  snapshot.exported_at = core::now_rfc3339_utc();
  return snapshot;
}

}  // namespace quorvel::schema

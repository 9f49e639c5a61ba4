#include "db/provider/catalog_ops.hpp"

namespace quorvel::db {

std::optional<std::string> read_current_database(DbProvider& provider, const core::CancelToken& cancel) {
  return std::visit([&](auto& engine) { return engine_current_database(engine, cancel); }, provider);
}

std::vector<std::string> read_databases(DbProvider& provider, const core::CancelToken& cancel) {
  return std::visit([&](auto& engine) { return engine_databases(engine, cancel); }, provider);
}

std::vector<SchemaInfo> read_schemas(DbProvider& provider, std::string_view database,
                                     const core::CancelToken& cancel) {
  return std::visit([&](auto& engine) { return engine_schemas(engine, database, cancel); }, provider);
}

std::vector<TableInfo> read_tables(DbProvider& provider, std::string_view schema, const core::CancelToken& cancel) {
  return std::visit([&](auto& engine) { return engine_tables(engine, schema, cancel); }, provider);
}

std::vector<ColumnInfo> read_columns(DbProvider& provider, std::string_view schema, std::string_view table,
                                     const core::CancelToken& cancel) {
  return std::visit([&](auto& engine) { return engine_columns(engine, schema, table, cancel); }, provider);
}

TableStructure read_table_structure(DbProvider& provider, std::string_view schema, std::string_view table,
                                    const core::CancelToken& cancel) {
  return std::visit([&](auto& engine) { return engine_table_structure(engine, schema, table, cancel); }, provider);
}

std::optional<std::string> read_primary_key_name(DbProvider& provider, std::string_view schema,
                                                 std::string_view table, const core::CancelToken& cancel) {
  for (KeyInfo& key : read_table_structure(provider, schema, table, cancel).keys) {
    if (key.key_type == "PRIMARY KEY" || key.key_type == "P") return std::move(key.name);
  }
  return std::nullopt;
}

NamedStructures read_table_structures(DbProvider& provider, std::string_view schema,
                                      const std::vector<std::string>& tables, const core::CancelToken& cancel) {
  if (tables.empty()) return {};
  return std::visit([&](auto& engine) { return engine_table_structures(engine, schema, tables, cancel); },
                    provider);
}

std::string object_definition(DbProvider& provider, std::string_view schema, std::string_view name,
                              std::string_view table_type, const core::CancelToken& cancel) {
  return std::visit([&](auto& engine) { return engine_object_definition(engine, schema, name, table_type, cancel); },
                    provider);
}

std::string table_definition(DbProvider& provider, std::string_view schema, std::string_view table,
                             const core::CancelToken& cancel) {
  return std::visit([&](auto& engine) { return engine_table_definition(engine, schema, table, cancel); }, provider);
}

}  // namespace quorvel::db

#include "db/provider/catalog_ops.hpp"

#include <algorithm>

#include "db/model/catalog_gathering.hpp"

namespace quorvel::db {

void put_structure(NamedStructures& structures, const std::string& name, TableStructure structure) {
  for (auto& [known, existing] : structures) {
    if (known == name) {
      existing = std::move(structure);
      return;
    }
  }
  structures.emplace_back(name, std::move(structure));
}

NamedStructures read_structures_one_by_one(const std::vector<std::string>& tables, const core::CancelToken& cancel,
                                           const std::function<TableStructure(const std::string&)>& read_one) {
  NamedStructures out;
  for (const std::string& name : tables) {
    if (std::any_of(out.begin(), out.end(), [&](const auto& entry) { return entry.first == name; })) continue;
    stop_if_cancelled(cancel);
    put_structure(out, name, read_one(name));
  }
  return out;
}

NamedStructures structures_in_request_order(const std::vector<std::string>& tables,
                                            const std::map<std::string, TableStructure>& by_name) {
  NamedStructures out;
  for (const std::string& name : tables) {
    const auto found = by_name.find(name);
    put_structure(out, name, found == by_name.end() ? TableStructure{} : found->second);
  }
  return out;
}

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

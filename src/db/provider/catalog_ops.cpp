/*
 * Answers catalog questions by visiting the provider variant and calling the engine_* overload for
 * the alternative it holds. The primary-key lookup differs: it searches the keys of a full
 * structure read. For a group of reads, with_one_catalog_session picks a hold_one_session
 * overload, which either builds a temporary provider around one held connection or passes the
 * caller's provider on. The work then calls the same read functions on whichever provider it is
 * given.
 */
#include "db/provider/catalog_ops.hpp"

namespace quorvel::db {
namespace {

using ProviderWork = std::function<void(DbProvider&)>;

// `with_one` lends the engine's handle holding one connection; the reads of
// `work` go through a provider over that handle.
template <typename Engine, typename WithOne>
void hold_one_session_by(Engine& engine, WithOne with_one, const ProviderWork& work) {
  with_one(engine.handle, [&](const auto& held) {
    // The copy carries over the engine's info and settings, and swapping the handle in the copy
    // leaves the caller's engine on its own handle.
    Engine holding = engine;
    holding.handle = held;
    // The read functions take the variant, so the copy is wrapped in one. It is destroyed when
    // this callback returns, so `work` must not keep a reference to it.
    DbProvider provider = std::move(holding);
    work(provider);
  });
}

// A non-template overload wins over the equally good template below, which is what sends this
// engine to the held connection. The unused provider parameter keeps the call the same for every
// engine.
void hold_one_session(PostgresProvider& engine, DbProvider&, const ProviderWork& work) {
  hold_one_session_by(engine, postgres::pg_with_one_connection, work);
}

void hold_one_session(MySqlProvider& engine, DbProvider&, const ProviderWork& work) {
  hold_one_session_by(engine, mysql::my_with_one_connection, work);
}

// SQLite has its one connection; SQL Server's and Oracle's readers, tested
// only through their fakes here, keep taking their sessions as before.
template <typename Engine>
void hold_one_session(Engine&, DbProvider& provider, const ProviderWork& work) {
  work(provider);
}

}  // namespace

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
  // The loop's range is a member of the returned temporary, which keeps the whole structure alive
  // until the loop ends. Nothing else uses that structure, so the name can be moved out. With keys
  // of types "UNIQUE" and then "P", the second key's name is returned.
  for (KeyInfo& key : read_table_structure(provider, schema, table, cancel).keys) {
    if (key.key_type == "PRIMARY KEY" || key.key_type == "P") return std::move(key.name);
  }
  return std::nullopt;
}

NamedStructures read_table_structures(DbProvider& provider, std::string_view schema,
                                      const std::vector<std::string>& tables, const core::CancelToken& cancel) {
  // An empty list returns before the visit, so no engine body is called for it.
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

void with_one_catalog_session(DbProvider& provider, const std::function<void(DbProvider&)>& work) {
  // Both the alternative and the whole variant are passed: the pooled overloads need the engine's
  // handle, the general one needs the provider itself.
  std::visit([&](auto& engine) { hold_one_session(engine, provider, work); }, provider);
}

}  // namespace quorvel::db

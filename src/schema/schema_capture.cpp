/*
 * Reads the live structure of a database into a SchemaSnapshot. The provider variant is opened
 * once, and from there one template runs for every engine, with overloads supplying the engine
 * type, the database, the schemas to walk and the batch reader. The order matters: the database
 * name decides which schemas are listed, each schema's table list feeds the batch read, and each
 * table then takes its structure from that batch or reads it alone. Losing a batch, a structure or
 * a definition degrades the result, whereas a failure to list schemas, tables or columns ends the
 * capture.
 */
#include "schema/schema_capture.hpp"

#include <map>

#include "core/app_error.hpp"
#include "core/time_stamp.hpp"
#include "core/unicode_text.hpp"
#include "db/provider/engine_ops.hpp"
#include "db/model/table_types.hpp"

namespace quorvel::schema {
namespace {

// Each engine's rules for a snapshot are overloads on its provider, so an
// engine added to the variant without them fails to compile.

// The engine type the snapshot records: MySQL and MariaDB share a provider,
// so theirs comes from the settings (as SQLite's does).
db::DbType snapshot_db_type(const db::PostgresProvider&, const db::ConnectionInput&) {
  return db::DbType::kPostgresql;
}
db::DbType snapshot_db_type(const db::MySqlProvider&, const db::ConnectionInput& settings) { return settings.db_type; }
db::DbType snapshot_db_type(const db::OracleProvider&, const db::ConnectionInput&) { return db::DbType::kOracle; }
db::DbType snapshot_db_type(const db::SqlServerProvider&, const db::ConnectionInput&) {
  return db::DbType::kSqlserver;
}
db::DbType snapshot_db_type(const db::SqliteProvider&, const db::ConnectionInput& settings) { return settings.db_type; }

// The database the settings name, else the server's current one, else
// `fallback`.
template <typename Engine>
std::string named_or_current_database(Engine& engine, const db::ConnectionInput& settings, std::string_view fallback,
                                      const core::CancelToken& cancel) {
  // Trimming only tests for blankness. A database that is named is used without asking the server,
  // so the query below runs only for settings that leave it blank.
  if (!core::trim_unicode_white_space(settings.database).empty()) return settings.database;
  return db::engine_current_database(engine, cancel).value_or(std::string(fallback));
}

std::string snapshot_database(db::PostgresProvider& engine, const db::ConnectionInput& settings,
                              const core::CancelToken& cancel) {
  return named_or_current_database(engine, settings, "postgres", cancel);
}
std::string snapshot_database(db::MySqlProvider& engine, const db::ConnectionInput& settings,
                              const core::CancelToken& cancel) {
  // The empty fallback has a meaning here: snapshot_schemas takes an empty database as a request
  // for every user database.
  return named_or_current_database(engine, settings, "", cancel);
}
std::string snapshot_database(db::OracleProvider& engine, const db::ConnectionInput& settings,
                              const core::CancelToken& cancel) {
  return named_or_current_database(engine, settings, "", cancel);
}
std::string snapshot_database(db::SqlServerProvider& engine, const db::ConnectionInput& settings,
                              const core::CancelToken& cancel) {
  // Falling back to "master" names a system database, so when the server reports no current one
  // the schema list is likely to come back empty.
  return named_or_current_database(engine, settings, "master", cancel);
}
std::string snapshot_database(db::SqliteProvider&, const db::ConnectionInput&, const core::CancelToken&) {
  return "main";
}

// The schemas of `database` that the settings select, those for which
// `is_system` holds left out.
template <typename Engine>
std::vector<std::string> selected_schemas(Engine& engine, const db::ConnectionInput& settings,
                                          const std::string& database, bool (*is_system)(std::string_view),
                                          const core::CancelToken& cancel) {
  std::vector<std::string> names;
  // The loop variable is a non-const reference so that the accepted names can be moved out of the
  // temporary list instead of copied.
  for (db::SchemaInfo& schema : db::engine_schemas(engine, database, cancel)) {
    // System schemas are dropped first, so naming one in the settings does not bring it into the
    // snapshot.
    if (!is_system(schema.name) && schema::schema_is_selected(settings.schema, schema.name)) {
      names.push_back(std::move(schema.name));
    }
  }
  return names;
}

std::vector<std::string> snapshot_schemas(db::PostgresProvider& engine, const db::ConnectionInput& settings,
                                          const std::string& database, const core::CancelToken& cancel) {
  return selected_schemas(engine, settings, database, schema::is_postgres_system_schema, cancel);
}
// MySQL's schema is its database: the one named, else every user database.
std::vector<std::string> snapshot_schemas(db::MySqlProvider& engine, const db::ConnectionInput&,
                                          const std::string& database, const core::CancelToken& cancel) {
  // With "shop" named, the snapshot covers that one. With no name and no current database, it may
  // cover "shop" and "crm": the snapshot's database then stays empty and each table's schema tells
  // where it belongs.
  if (!database.empty()) return {database};
  return db::engine_user_databases(engine, cancel);
}
std::vector<std::string> snapshot_schemas(db::OracleProvider& engine, const db::ConnectionInput& settings,
                                          const std::string& database, const core::CancelToken& cancel) {
  return selected_schemas(engine, settings, database, schema::is_oracle_system_schema, cancel);
}
// A system database of SQL Server is left out whole.
std::vector<std::string> snapshot_schemas(db::SqlServerProvider& engine, const db::ConnectionInput& settings,
                                          const std::string& database, const core::CancelToken& cancel) {
  // The result is a valid snapshot without tables, still carrying its database name and time
  // stamp, and not an error.
  if (schema::is_sqlserver_system_database(database)) return {};
  return selected_schemas(engine, settings, database, schema::is_sqlserver_snapshot_system_schema, cancel);
}
std::vector<std::string> snapshot_schemas(db::SqliteProvider&, const db::ConnectionInput&, const std::string&,
                                          const core::CancelToken&) {
  // The same fixed name as the snapshot's database, whatever file the settings point to.
  return {"main"};
}

// Whether an object of `table_type` keeps its definition: views everywhere,
// routines except on SQLite, which has none.
template <typename Engine>
bool keeps_definition(const Engine&, std::string_view table_type) {
  return db::is_view_type(table_type) || db::is_routine_type(table_type);
}
// Being an exact match and no template, this overload is preferred over the general one for
// SQLite. An engine without an overload of its own gets the general rule.
bool keeps_definition(const db::SqliteProvider&, std::string_view table_type) { return db::is_view_type(table_type); }

// The structures of a schema's base tables, read in a few statements per
// chunk of tables where the engine has a batch reader. Empty where it has
// none or the batch fails: each table is then read on its own.
using StructuresByName = std::map<std::string, db::TableStructure, std::less<>>;

// Collects the names worth a batch read, then indexes the answers by table name. Views and
// routines are left to the single reader, and so is a base table the batch does not return,
// because the caller treats a missing name as "not read yet".
template <typename Engine>
StructuresByName read_structures_in_batch(Engine& engine, const std::string& schema_name,
                                          const std::vector<db::TableInfo>& listed, const core::CancelToken& cancel) {
  std::vector<std::string> names;
  for (const db::TableInfo& table : listed) {
    // The migrations table is skipped here as well as in the capture loop; otherwise its structure
    // would be read and then thrown away.
    if (db::is_base_table_type(table.table_type) && table.name != schema::kMigrationsTable) names.push_back(table.name);
  }
  StructuresByName structures;
  // A schema with only views, or with nothing, costs no batch query.
  if (names.empty()) return structures;
  try {
    for (auto& [name, structure] : db::engine_table_structures(engine, schema_name, names, cancel)) {
      structures.emplace(std::move(name), std::move(structure));
    }
  } catch (const core::AppError&) {
    // Keeps the batch all or nothing: after a failure no partial result is used, and every table
    // goes through the single reader.
    structures.clear();
  }
  return structures;
}

StructuresByName batch_structures(db::PostgresProvider& engine, const std::string& schema_name,
                                  const std::vector<db::TableInfo>& listed, const core::CancelToken& cancel) {
  return read_structures_in_batch(engine, schema_name, listed, cancel);
}
StructuresByName batch_structures(db::MySqlProvider& engine, const std::string& schema_name,
                                  const std::vector<db::TableInfo>& listed, const core::CancelToken& cancel) {
  return read_structures_in_batch(engine, schema_name, listed, cancel);
}
// Catches the engines without a batch reader, since the PostgreSQL and MySQL overloads above are
// preferred for theirs. A new engine therefore compiles without one and merely reads more slowly;
// giving it a batch reader means adding an overload like those two.
template <typename Engine>
StructuresByName batch_structures(Engine&, const std::string&, const std::vector<db::TableInfo>&,
                                  const core::CancelToken&) {
  return {};
}

void take_structure(SchemaSnapshotTable& table, db::TableStructure&& structure) {
  // Must come before the moves below: it compares the indexes with the foreign keys, and a list
  // already moved from would leave nothing to filter by.
  table.indexes = schema::non_foreign_key_indexes(structure.foreign_keys, structure.indexes);
  table.columns = std::move(structure.columns);
  table.foreign_keys = std::move(structure.foreign_keys);
}

// Builds one snapshot entry by falling back in steps: the batched structure, then a structure read
// for this table alone, then its columns only. In the last case the indexes and foreign keys stay
// empty, which looks the same as a table that has none.
template <typename Engine>
SchemaSnapshotTable capture_table(Engine& engine, const std::string& schema_name, const db::TableInfo& listed,
                                  StructuresByName& batched, const core::CancelToken& cancel) {
  SchemaSnapshotTable table{.schema = schema_name, .name = listed.name, .table_type = listed.table_type};
  if (const auto found = batched.find(listed.name); found != batched.end()) {
    // Moved out of the map, which spares copying the columns and keys but leaves the entry hollow,
    // so the batch serves one pass over the listed tables.
    take_structure(table, std::move(found->second));
  } else {
    try {
      take_structure(table, db::engine_table_structure(engine, schema_name, listed.name, cancel));
    } catch (const core::AppError&) {
      // Outside any handler, so if even the columns cannot be read the error leaves the capture
      // instead of recording a table without columns.
      table.columns = db::engine_columns(engine, schema_name, listed.name, cancel);
    }
  }
  // Base tables fail this test and keep no definition; their columns, indexes and keys describe
  // them.
  if (keeps_definition(engine, listed.table_type)) {
    try {
      table.definition = db::engine_object_definition(engine, schema_name, listed.name, listed.table_type, cancel);
    } catch (const core::AppError&) {
      // A definition the reader cannot give is left out of the snapshot.
    }
  }
  return table;
}

template <typename Engine>
SchemaSnapshot capture_engine_snapshot(Engine& engine, const db::ConnectionInput& settings,
                                       const core::CancelToken& cancel) {
  SchemaSnapshot snapshot;
  snapshot.db_type = snapshot_db_type(engine, settings);
  snapshot.connection_id = settings.id;
  snapshot.database = snapshot_database(engine, settings, cancel);
  for (const std::string& schema_name : snapshot_schemas(engine, settings, snapshot.database, cancel)) {
    const std::vector<db::TableInfo> listed = db::engine_tables(engine, schema_name, cancel);
    // Made anew for each schema, because the map's key is the table name alone: "a.users" and
    // "b.users" would collide in a shared one.
    StructuresByName batched = batch_structures(engine, schema_name, listed, cancel);
    for (const db::TableInfo& table : listed) {
      if (table.name == schema::kMigrationsTable) continue;
      snapshot.tables.push_back(capture_table(engine, schema_name, table, batched, cancel));
    }
  }
  // Stamped last, after every schema has been read. The status report takes a filled time as the
  // sign of an established baseline, so a snapshot without it would count as not yet captured.
  snapshot.exported_at = core::now_rfc3339_utc();
  return snapshot;
}

}  // namespace

SchemaSnapshot capture_schema_snapshot(db::DbProvider& provider, const db::ConnectionInput& settings,
                                       const core::CancelToken& cancel) {
  // The generic lambda is instantiated for each provider in the variant, which is what turns a
  // missing overload above into a compile error rather than a failure at run time.
  return std::visit([&](auto& engine) { return capture_engine_snapshot(engine, settings, cancel); }, provider);
}

}  // namespace quorvel::schema

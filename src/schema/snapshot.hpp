#pragma once
// The schema of one database at one moment, as schema versioning stores and
// compares it, and the pure rules the live capture applies: which schemas the
// connection's setting selects and which indexes are only a foreign key's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "db/model/engine.hpp"
#include "db/model/catalog.hpp"

namespace quorvel::schema {

struct SchemaSnapshotTable {
  std::string schema{};
  std::string name{};
  std::string table_type{};
  std::vector<db::ColumnInfo> columns{};
  std::vector<db::ForeignKeyInfo> foreign_keys{};
  std::vector<db::IndexInfo> indexes{};
  std::optional<std::string> definition{};  // views and routines
  bool operator==(const SchemaSnapshotTable&) const = default;
};

constexpr auto record_description(const SchemaSnapshotTable*) {
  using T = SchemaSnapshotTable;
  return core::describe_record<T>("SchemaSnapshotTable", core::required("schema", &T::schema),
                                  core::required("name", &T::name), core::required("tableType", &T::table_type),
                                  core::required("columns", &T::columns), core::field("foreignKeys", &T::foreign_keys),
                                  core::field("indexes", &T::indexes), core::omit_if_none("definition", &T::definition));
}

struct SchemaSnapshot {
  std::uint32_t version = 1;
  std::string exported_at{};  // RFC 3339, "+00:00"
  db::DbType db_type = db::DbType::kPostgresql;
  std::string database{};
  std::optional<std::string> connection_id{};
  std::vector<SchemaSnapshotTable> tables{};
  bool operator==(const SchemaSnapshot&) const = default;
};

constexpr auto record_description(const SchemaSnapshot*) {
  using S = SchemaSnapshot;
  return core::describe_record<S>("SchemaSnapshot", core::required("version", &S::version),
                                  core::required("exportedAt", &S::exported_at), core::required("dbType", &S::db_type),
                                  core::required("database", &S::database),
                                  core::omit_if_none("connectionId", &S::connection_id),
                                  core::required("tables", &S::tables));
}

// The program's own migrations table, never part of a snapshot.
inline constexpr std::string_view kMigrationsTable = "_quorvel_migrations";

// The schema setting trimmed, or none when it is absent, blank or "*".
std::optional<std::string> configured_schemas(const std::optional<std::string>& setting);

// True when the setting selects `schema`: no setting selects every schema;
// otherwise one of its comma-separated, trimmed, non-empty names equals the
// schema with ASCII letters compared without case.
bool schema_is_selected(const std::optional<std::string>& setting, std::string_view schema);

// The indexes whose name (lower-cased) is not a foreign key's name, in order.
std::vector<db::IndexInfo> non_foreign_key_indexes(const std::vector<db::ForeignKeyInfo>& foreign_keys,
                                                   const std::vector<db::IndexInfo>& indexes);

// True for the system schemas each engine keeps out of a snapshot.
bool is_postgres_system_schema(std::string_view schema);
bool is_oracle_system_schema(std::string_view schema);
bool is_sqlserver_snapshot_system_schema(std::string_view schema);
bool is_sqlserver_system_database(std::string_view database);

// The first entry of `listing` equal to `name` ignoring ASCII case,
// spelled as the listing spells it.
std::optional<std::string> find_listed_name(const std::vector<std::string>& listing, std::string_view name);

// True when no entry of `listing` equals `name`.
bool name_not_listed(const std::vector<std::string>& listing, std::string_view name);

}  // namespace quorvel::schema

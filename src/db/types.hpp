#pragma once
// The engine-neutral records that every engine adapter fills and every
// command writes: engine types, the engine descriptor, query results and
// catalog records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::db {

enum class DbType { kPostgresql, kMysql, kMariadb, kOracle, kSqlserver, kSqlite };

constexpr auto enum_description(const DbType*) {
  return core::describe_enum<DbType, 6>("DbType", {{{DbType::kPostgresql, "postgresql"},
                                                    {DbType::kMysql, "mysql"},
                                                    {DbType::kMariadb, "mariadb"},
                                                    {DbType::kOracle, "oracle"},
                                                    {DbType::kSqlserver, "sqlserver"},
                                                    {DbType::kSqlite, "sqlite"}}});
}

enum class SslMode { kDisable, kRequire, kVerify };

constexpr auto enum_description(const SslMode*) {
  return core::describe_enum<SslMode, 3>(
      "SslMode", {{{SslMode::kDisable, "disable"}, {SslMode::kRequire, "require"}, {SslMode::kVerify, "verify"}}});
}

// The engine of an open connection as the server identified itself.
struct EngineInfo {
  DbType engine = DbType::kPostgresql;
  std::string engine_label{};
  std::string version{};
  std::uint32_t major_version = 0;
  bool operator==(const EngineInfo&) const = default;
};

constexpr auto record_description(const EngineInfo*) {
  return core::describe_record<EngineInfo>(
      "EngineInfo", core::field("engine", &EngineInfo::engine), core::field("engineLabel", &EngineInfo::engine_label),
      core::field("version", &EngineInfo::version), core::field("majorVersion", &EngineInfo::major_version));
}

// The display label of an engine type: "PostgreSQL", "MySQL", "MariaDB",
// "Oracle", "SQL Server", "SQLite".
std::string_view engine_label(DbType type);

// The default port of an engine type (0 for SQLite).
std::uint16_t default_port(DbType type);

// The leading number of a version text ("16.2" gives 16); 0 when there is
// none or it does not fit in 32 bits.
std::uint32_t parse_major_version(std::string_view version);

// The descriptor of an engine with the probed version text.
EngineInfo build_engine_info(DbType type, std::string version);

// The rows of a statement: at most 10,000, each cell a JSON value.
struct QueryResult {
  std::vector<std::string> columns{};
  std::vector<std::vector<core::RawJson>> rows{};
  std::optional<std::uint64_t> rows_affected{};  // absent when the result is a row set
  std::uint64_t execution_time_ms = 0;
  bool is_select = false;
  bool truncated = false;  // a 10,001st row existed
};

constexpr auto record_description(const QueryResult*) {
  return core::describe_record<QueryResult>(
      "QueryResult", core::field("columns", &QueryResult::columns), core::field("rows", &QueryResult::rows),
      core::field("rowsAffected", &QueryResult::rows_affected),
      core::field("executionTimeMs", &QueryResult::execution_time_ms), core::field("isSelect", &QueryResult::is_select),
      core::field("truncated", &QueryResult::truncated));
}

// The most rows a result carries; reading stops there.
inline constexpr std::size_t kMaxResultRows = 10'000;

struct SchemaInfo {
  std::string name{};
  bool operator==(const SchemaInfo&) const = default;
};

constexpr auto record_description(const SchemaInfo*) {
  return core::describe_record<SchemaInfo>("SchemaInfo", core::field("name", &SchemaInfo::name));
}

struct TableInfo {
  std::string name{};
  std::string schema{};
  std::string table_type{};  // the engine's own wording: "BASE TABLE", "VIEW", "PROCEDURE", ...
  bool operator==(const TableInfo&) const = default;
};

constexpr auto record_description(const TableInfo*) {
  return core::describe_record<TableInfo>("TableInfo", core::field("name", &TableInfo::name),
                                          core::field("schema", &TableInfo::schema),
                                          core::field("tableType", &TableInfo::table_type));
}

struct ColumnInfo {
  std::string name{};
  std::string data_type{};
  bool is_nullable = false;
  bool is_primary_key = false;
  bool is_auto_increment = false;
  std::optional<std::string> default_value{};
  bool operator==(const ColumnInfo&) const = default;
};

constexpr auto record_description(const ColumnInfo*) {
  return core::describe_record<ColumnInfo>(
      "ColumnInfo", core::field("name", &ColumnInfo::name), core::field("dataType", &ColumnInfo::data_type),
      core::field("isNullable", &ColumnInfo::is_nullable), core::field("isPrimaryKey", &ColumnInfo::is_primary_key),
      core::field("isAutoIncrement", &ColumnInfo::is_auto_increment),
      core::field("defaultValue", &ColumnInfo::default_value));
}

struct KeyInfo {
  std::string name{};
  std::string key_type{};  // "PRIMARY KEY"/"UNIQUE", or "P"/"U" on Oracle
  std::vector<std::string> columns{};
  bool operator==(const KeyInfo&) const = default;
};

constexpr auto record_description(const KeyInfo*) {
  return core::describe_record<KeyInfo>("KeyInfo", core::field("name", &KeyInfo::name),
                                        core::field("keyType", &KeyInfo::key_type),
                                        core::field("columns", &KeyInfo::columns));
}

struct ForeignKeyInfo {
  std::string name{};
  std::vector<std::string> columns{};
  std::string referenced_schema{};
  std::string referenced_table{};
  std::vector<std::string> referenced_columns{};
  std::optional<std::string> on_delete{};
  std::optional<std::string> on_update{};
  bool operator==(const ForeignKeyInfo&) const = default;
};

constexpr auto record_description(const ForeignKeyInfo*) {
  using F = ForeignKeyInfo;
  return core::describe_record<F>(
      "ForeignKeyInfo", core::field("name", &F::name), core::field("columns", &F::columns),
      core::field("referencedSchema", &F::referenced_schema), core::field("referencedTable", &F::referenced_table),
      core::field("referencedColumns", &F::referenced_columns), core::field("onDelete", &F::on_delete),
      core::field("onUpdate", &F::on_update));
}

struct IndexInfo {
  std::string name{};
  std::vector<std::string> columns{};
  bool is_unique = false;
  bool is_constraint = false;
  std::vector<std::optional<std::uint32_t>> column_lengths{};
  bool operator==(const IndexInfo&) const = default;
};

constexpr auto record_description(const IndexInfo*) {
  return core::describe_record<IndexInfo>(
      "IndexInfo", core::field("name", &IndexInfo::name), core::field("columns", &IndexInfo::columns),
      core::field("isUnique", &IndexInfo::is_unique), core::field("isConstraint", &IndexInfo::is_constraint),
      core::field("columnLengths", &IndexInfo::column_lengths));
}

struct TableStructure {
  std::vector<ColumnInfo> columns{};
  std::vector<KeyInfo> keys{};
  std::vector<ForeignKeyInfo> foreign_keys{};
  std::vector<IndexInfo> indexes{};
  std::optional<std::string> comment{};
  bool operator==(const TableStructure&) const = default;
};

constexpr auto record_description(const TableStructure*) {
  return core::describe_record<TableStructure>(
      "TableStructure", core::field("columns", &TableStructure::columns), core::field("keys", &TableStructure::keys),
      core::field("foreignKeys", &TableStructure::foreign_keys), core::field("indexes", &TableStructure::indexes),
      core::field("comment", &TableStructure::comment));
}

// The session time zone a query run asks for.
struct SessionTimeZone {
  std::string name{};
  std::optional<std::string> fixed_offset{};
  bool operator==(const SessionTimeZone&) const = default;
};

constexpr auto record_description(const SessionTimeZone*) {
  return core::describe_record<SessionTimeZone>("SessionTimeZone",
                                                core::required("name", &SessionTimeZone::name),
                                                core::field("fixedOffset", &SessionTimeZone::fixed_offset));
}

}  // namespace quorvel::db

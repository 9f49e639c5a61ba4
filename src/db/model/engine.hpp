#pragma once
// The engines a connection can name, its TLS setting, and the descriptor of
// an engine with the version a server reported.

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace quorvel::db

/*
 * Looks up the fixed label and port of each engine type and turns a server's version text into a
 * descriptor. `build_engine_info` takes the label from `engine_label` and the major number from
 * `parse_major_version`; nothing here fails on odd input, it yields an empty text or 0 instead.
 */
#include "db/model/engine.hpp"

#include <charconv>

namespace quorvel::db {

std::string_view engine_label(DbType type) {
  switch (type) {
    case DbType::kPostgresql: return "PostgreSQL";
    case DbType::kMysql: return "MySQL";
    case DbType::kMariadb: return "MariaDB";
    case DbType::kOracle: return "Oracle";
    case DbType::kSqlserver: return "SQL Server";
    case DbType::kSqlite: return "SQLite";
  }
  return "";
}

std::uint16_t default_port(DbType type) {
  switch (type) {
    case DbType::kPostgresql: return 5432;
    case DbType::kMysql:
    case DbType::kMariadb: return 3306;
    case DbType::kOracle: return 1521;
    case DbType::kSqlserver: return 1433;
    case DbType::kSqlite: return 0;
  }
  return 0;
}

std::uint32_t parse_major_version(std::string_view version) {
  // Without a dot `find` gives npos and the whole text is kept: "16.2" gives "16", "17" stays
  // "17".
  std::string_view head = version.substr(0, version.find('.'));
  // `from_chars` takes no leading plus sign, so one is dropped first.
  if (head.starts_with('+')) head.remove_prefix(1);
  // The whole head must be digits: "8-beta.1" gives 0, not 8.
  if (head.empty() || head.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::uint32_t major = 0;
  const auto result = std::from_chars(head.data(), head.data() + head.size(), major);
  // A number past 4294967295 ends here with an out-of-range error and counts as 0.
  if (result.ec != std::errc() || result.ptr != head.data() + head.size()) return 0;
  return major;
}

EngineInfo build_engine_info(DbType type, std::string version) {
  // Parsed before `version` is moved into the record, since the moved-from string could no longer
  // be read.
  const std::uint32_t major = parse_major_version(version);
  return EngineInfo{
      .engine = type, .engine_label = std::string(engine_label(type)), .version = std::move(version), .major_version = major};
}

}  // namespace quorvel::db

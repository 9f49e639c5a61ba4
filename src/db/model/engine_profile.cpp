/*
 * Reduces an engine type to its dialect family and pairs that with a descriptor built from an
 * empty version text, which parses to major version 0.
 */
#include "db/model/engine_profile.hpp"

namespace quorvel::db {

EngineKind engine_kind_of_type(DbType type) {
  switch (type) {
    case DbType::kPostgresql: return EngineKind::kPostgres;
    case DbType::kMysql:
    case DbType::kMariadb: return EngineKind::kMySql;
    case DbType::kOracle: return EngineKind::kOracle;
    case DbType::kSqlserver: return EngineKind::kSqlServer;
    case DbType::kSqlite: return EngineKind::kSqlite;
  }
  // Reached only by a value outside the enumerators, as the switch covers each of them.
  return EngineKind::kPostgres;
}

EngineProfile engine_profile_of_type(DbType type) {
  return EngineProfile{.kind = engine_kind_of_type(type), .info = build_engine_info(type, std::string())};
}

}  // namespace quorvel::db

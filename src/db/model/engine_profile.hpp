#pragma once
// The engine kind of a connection with its descriptor, for code that picks a
// dialect: from an open connection, or from a stored engine type alone.

#include "db/model/engine.hpp"

namespace quorvel::db {

// The five alternatives of `DbProvider`, without their handles.
enum class EngineKind { kPostgres, kMySql, kOracle, kSqlServer, kSqlite };

struct EngineProfile {
  EngineKind kind = EngineKind::kPostgres;
  EngineInfo info{};
  bool operator==(const EngineProfile&) const = default;
};

// The kind that serves an engine type (mysql and mariadb share kMySql).
EngineKind engine_kind_of_type(DbType type);

// The profile an engine type has without a connection: empty version,
// major version 0.
EngineProfile engine_profile_of_type(DbType type);

}  // namespace quorvel::db

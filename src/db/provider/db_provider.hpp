#pragma once
// The engine-neutral provider layer: `DbProvider`, the one closed variant
// over the five engines, and the operations every database command calls.
// Each operation applies its read-only rule, then visits the variant once;
// overload resolution picks the engine's function of the same name, so an
// engine that lacks one is a compile error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "db/connection/connection_target.hpp"
#include "core/cancel.hpp"
#include "db/mysql/mysql_provider.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/postgres/postgres_provider.hpp"
#include "db/model/statement_run.hpp"
#include "db/sqlite/sqlite_provider.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "db/model/engine.hpp"
#include "db/model/engine_profile.hpp"
#include "db/model/query_result.hpp"


namespace quorvel::core {
class Runtime;
}

namespace quorvel::db {

// The order is the tag: PostgreSQL, MySQL (also MariaDB), Oracle, SQL Server,
// SQLite. Every alternative holds `info` (its EngineInfo) and
// `timeout_secs` (the connection's time-out, at least 1).
using DbProvider = std::variant<PostgresProvider, MySqlProvider, OracleProvider, SqlServerProvider, SqliteProvider>;

// The variant's order is tied to EngineKind's here, so reordering either
// one without the other fails to compile instead of misnaming an engine.
template <EngineKind kind>
using ProviderOf = std::variant_alternative_t<static_cast<std::size_t>(kind), DbProvider>;
static_assert(std::variant_size_v<DbProvider> == 5);
static_assert(std::is_same_v<ProviderOf<EngineKind::kPostgres>, PostgresProvider>);
static_assert(std::is_same_v<ProviderOf<EngineKind::kMySql>, MySqlProvider>);
static_assert(std::is_same_v<ProviderOf<EngineKind::kOracle>, OracleProvider>);
static_assert(std::is_same_v<ProviderOf<EngineKind::kSqlServer>, SqlServerProvider>);
static_assert(std::is_same_v<ProviderOf<EngineKind::kSqlite>, SqliteProvider>);

// The engine kind of the alternative `provider` holds.
inline EngineKind engine_kind_of(const DbProvider& provider) {
  return static_cast<EngineKind>(provider.index());
}

struct LiveConnection;

// The engine descriptor the connection was opened with.
const EngineInfo& provider_engine_info(const DbProvider& provider);

// Opens the engine of `record` (every engine: its pool or file, and the version
// probe). `record.host`/`port` are already the tunnel's local end when the
// connection uses one. `runtime` carries the blocking work of engines that
// need it (SQLite). Throws AppError.
DbProvider engine_connect(const ConnectionTarget& record, const std::string& password, core::Runtime& runtime);

// One trivial round trip on a fresh provider; no read-only rule. Throws
// AppError.
void check_alive(DbProvider& provider);

// The back end's own read queries: no read-only rule. Throws AppError.
QueryResult query_sql(LiveConnection& connection, std::string_view sql, std::uint32_t timeout_secs,
                      const core::CancelToken& cancel = {});

// Statements that may write: on a read-only connection the text must pass
// `check_read_only_sql` first. Throws AppError.
QueryResult execute_sql(LiveConnection& connection, std::string_view sql, std::uint32_t timeout_secs,
                        const core::CancelToken& cancel = {});

// The user's own SQL (`execute_query`): the statement guard on a read-only
// connection, then the engine's interactive run. Throws AppError.
SessionRunResult execute_sql_in_session(LiveConnection& connection, std::string_view sql,
                                        const SessionRunRequest& request);

// The refusal of an operation that always writes, on a read-only connection:
// throws the ReadOnly error naming `activity` ("inserting rows", ...) when
// the connection is read-only.
void refuse_on_read_only(const LiveConnection& connection, std::string_view activity);

}  // namespace quorvel::db

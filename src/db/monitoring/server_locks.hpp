#pragma once
// The locks held and awaited on a database server behind an open
// connection, waiting locks first where the engine can order them. Reads
// only; never releases anything.

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/monitoring/monitor_frame.hpp"

namespace quorvel::db::monitoring {

struct ServerLock {
  std::string lock_type{};
  std::optional<std::string> database{};
  std::optional<std::string> relation{};
  std::optional<std::string> mode{};
  bool granted = false;
  std::optional<std::string> session_id{};
  // The related session: the blocker of a waiting lock (PostgreSQL,
  // MariaDB), the thread waiting for a held one (MySQL, MariaDB), the
  // blocker of the holder's session (Oracle), the session itself when it
  // waits (SQL Server).
  std::optional<std::string> wait_session_id{};
  std::optional<std::string> query{};
};

constexpr auto record_description(const ServerLock*) {
  return core::describe_record<ServerLock>(
      "ServerLock", core::field("lockType", &ServerLock::lock_type), core::field("database", &ServerLock::database),
      core::field("relation", &ServerLock::relation), core::field("mode", &ServerLock::mode),
      core::field("granted", &ServerLock::granted), core::field("sessionId", &ServerLock::session_id),
      core::field("waitSessionId", &ServerLock::wait_session_id), core::field("query", &ServerLock::query));
}

// The lock statement of the server named `server` (the engine it reported
// when the connection opened). MariaDB has no
// performance_schema.data_locks; it reads the InnoDB lock tables, which hold
// only the locks involved in a wait. None for SQLite.
std::string_view lock_statement(DbType server);
// Oracle's statement for accounts that may not read the object and SQL views.
std::string_view oracle_lock_fallback_statement();

// The locks of `result` in row order, at most `limit`, read by the columns
// of `kind`'s statement (MySQL and MariaDB share theirs). Never fails.
std::vector<ServerLock> locks_from_result(EngineKind kind, const QueryResult& result, std::uint32_t limit);

// Runs the lock statement of the connection's server: a rights refusal
// gives an empty list (Oracle first tries its fallback); any other failure
// is thrown. Throws AppError, and the SQLite refusal.
std::vector<ServerLock> list_server_locks(LiveConnection& connection, const DbServerListRequest& request);

}  // namespace quorvel::db::monitoring

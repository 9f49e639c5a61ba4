#pragma once
// The SQLite alternative of `DbProvider` and the engine's entry points that
// the provider layer calls. Every SQLite call runs on the runtime's blocking
// pool under the connection's lock; waiting sides only touch the interrupt.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/connection/connection_target.hpp"
#include "core/cancel.hpp"
#include "db/model/statement_run.hpp"
#include "db/model/engine.hpp"
#include "db/model/query_result.hpp"


namespace quorvel::core {
class Runtime;
}

namespace quorvel::db {

class SqliteConnection;

struct SqliteProvider {
  std::string path{};
  // Where the connection's work runs (the blocking pool); outlives the
  // provider.
  core::Runtime* runtime = nullptr;
  std::shared_ptr<SqliteConnection> connection{};
  // The connection's time-out with 0 raised to 1.
  std::uint32_t timeout_secs = 1;
  bool read_only = false;
  EngineInfo info{};
};

// Opens the file named by the record's database setting (trimmed), read-only
// with query-only on when the record is read-only, and reads the SQLite
// version. Never creates the file. Throws AppError (Connection or Query).
SqliteProvider open_sqlite(const ConnectionTarget& record, const std::string& password, core::Runtime& runtime);

// Steps "SELECT 1" once under the connection's time-out. Throws AppError
// (Query).
void check_alive(SqliteProvider& provider);

// Runs `sql` statement by statement under `timeout_secs` (0 counts as 1),
// without progress. Throws AppError (Query).
QueryResult execute_script(SqliteProvider& provider, std::string_view sql, std::uint32_t timeout_secs,
                           const core::CancelToken& cancel);

// The same with the progress of every statement sent before the run starts;
// the session time zone is ignored.
SessionRunResult execute_in_session(SqliteProvider& provider, std::string_view sql, const SessionRunRequest& request);

}  // namespace quorvel::db

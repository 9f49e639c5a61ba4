#pragma once
// Running SQLite work on the blocking pool while the caller waits under a
// deadline and a cancellation token. Both stop the work itself: the running
// statement is interrupted, and the caller waits until it has stopped so the
// reported outcome is what happened.

#include <cstdint>
#include <functional>

#include "core/cancel.hpp"
#include "db/sqlite/sqlite_connection.hpp"
#include "db/sqlite/sqlite_provider.hpp"

namespace quorvel::db {

// Throws SqliteRunStopped when `stop` is requested.
void throw_if_stop_requested(const SqliteRunStop& stop);

// Runs `work(db, stop)` on the provider's blocking pool holding the
// connection lock, and waits for it at most `timeout_secs` (0 counts as 1)
// unless `cancel` fires first. On the deadline or the cancel the work is
// stopped; when it did stop (or never started), throws Query "Query timeout"
// or "Query cancelled". Work that finished anyway counts as finished. The
// work's AppError passes through; any other failure of the work is a Query
// error with its text.
void run_sqlite_blocking(const SqliteProvider& provider, std::uint32_t timeout_secs, const core::CancelToken& cancel,
                         std::function<void(sqlite3* db, const SqliteRunStop& stop)> work);

}  // namespace quorvel::db

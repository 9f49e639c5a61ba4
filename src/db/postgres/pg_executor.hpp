#pragma once
// The PostgreSQL engine: opening a pooled connection (keyword/value
// parameters, TLS word, search path, read-only and time-zone hooks, version
// probe), running statements with the session time-out and time zone of a
// run, and the catalog fetch functions. Free of libpq: the driver stays in
// the .cpp files.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection/connection_target.hpp"
#include "core/cancel.hpp"
#include "db/network/session_run.hpp"
#include "db/model/engine.hpp"


namespace quorvel::db::pool {
template <typename Conn>
class Pool;
}

namespace quorvel::db::postgres {

class PgConnection;
using PgPool = pool::Pool<PgConnection>;

// What every PostgreSQL operation needs: the pool, its session zone state,
// the connection's time-out (at least 1 second) and whether it is read-only.
struct PgHandle {
  std::shared_ptr<PgPool> pool{};
  std::shared_ptr<network::SessionZoneState> zone{};
  std::uint32_t timeout_secs = 1;
  bool read_only = false;
  // Set only on the copy that `pg_with_one_connection` lends for one call:
  // the fetches then run on this connection, which the call holds, instead
  // of each taking one from the pool.
  PgConnection* held = nullptr;
};

struct PgOpened {
  PgHandle handle{};
  EngineInfo info{};
};

// Builds the pool for `record` with `password`, opens its first connection
// within the connection's time-out and probes the version. Throws AppError
// (Connection for the connection, the probe's own error otherwise).
PgOpened pg_engine_connect(const ConnectionTarget& record, const std::string& password);

// libpq's sslmode for the connection's TLS setting.
std::string_view pg_tls_word(SslMode mode, bool through_ssh);
// The search path sent at connection start: the schema setting trimmed;
// none when absent, blank or "*".
std::optional<std::string> pg_search_path(const std::optional<std::string>& schema);
// The version in a `SELECT version()` text, "unknown" when there is none.
std::string parse_postgres_version(std::string_view text);

// One round trip on a pooled connection within the handle's time-out.
void pg_check_alive(const PgHandle& handle);

// Runs already split statements in order on one pooled connection with the
// statement time-out (and the zone, when asked) set for the run and put back
// afterwards. Keeps the last row set (at most 10,000 rows), else sums the
// counts. On a read-only connection the session's mode is checked after
// every statement. Throws network::StatementFailure for a failing statement
// (earlier ones stay applied), network::read_only_lost_error() when a
// statement left the session read-write (the connection is closed), AppError Query "Query timeout" / "Query cancelled"
// when the deadline or the token stops the run (the server is sent a cancel
// and the connection is discarded), AppError Query for a pool failure.
network::RunOutcome pg_run_statements(const PgHandle& handle, const std::vector<std::string>& statements,
                               const network::RunRequest& request);

// A catalog query's rows as texts (NULL as none), in server order.
using PgTextRow = std::vector<std::optional<std::string>>;

// Runs `sql` with text parameters on a pooled connection within the handle's
// time-out. `sql` is a fixed text: each session keeps it prepared
// (PgConnection::fetch_kept). Throws AppError Query (the server's message, or "Query
// timeout"), Connection when no connection can be had.
std::vector<PgTextRow> pg_fetch_all(const PgHandle& handle, std::string_view sql,
                                    const std::vector<std::string>& params);
// The first row, or none.
std::optional<PgTextRow> pg_fetch_optional(const PgHandle& handle, std::string_view sql,
                                           const std::vector<std::string>& params);

// Calls `work` with a copy of `handle` whose fetches all run on one pooled
// connection, taken once within the handle's time-out: a reader of several
// catalog queries then waits for one hand-out and its checks, not one per
// query. The connection goes back after `work` returns or throws AppError,
// unless it was left unusable; anything else thrown closes it. Throws what
// `work` throws, and AppError Connection when no connection can be had.
void pg_with_one_connection(const PgHandle& handle, const std::function<void(const PgHandle&)>& work);

// A PostgreSQL text-array literal of `items`, each element quoted, for
// binding a list as one parameter.
std::string pg_text_array(const std::vector<std::string>& items);

}  // namespace quorvel::db::postgres

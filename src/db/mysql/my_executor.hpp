#pragma once
// The MySQL and MariaDB engine: opening a pooled connection (separate
// connect arguments, TLS mode, read-only and time-zone hooks, version probe),
// running statements with the session time-out and time zone of a run, and
// the catalog fetch functions. Free of the driver's headers.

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

namespace quorvel::db::mysql {

class MyConnection;
struct MyRows;
using MyPool = pool::Pool<MyConnection>;

struct MyHandle {
  std::shared_ptr<MyPool> pool{};
  std::shared_ptr<network::SessionZoneState> zone{};
  std::uint32_t timeout_secs = 1;
  bool read_only = false;
  // Set only on the copy that `my_with_one_connection` lends for one call:
  // the fetches then run on this connection, which the call holds, instead
  // of each taking one from the pool.
  MyConnection* held = nullptr;
};

struct MyOpened {
  MyHandle handle{};
  EngineInfo info{};
};

// Builds the pool for `record` (`mysql` and `mariadb` alike), opens its first
// connection within the connection's time-out and probes the version.
// Throws AppError.
MyOpened my_engine_connect(const ConnectionTarget& record, const std::string& password);

// The MySQL `ssl-mode` word of the connection's TLS setting.
std::string_view my_tls_word(SslMode mode, bool through_ssh);
// The engine and version of a `SELECT VERSION()` text: MariaDB when a word
// of it is "mariadb" (any case), MySQL otherwise.
EngineInfo parse_mysql_version(std::string_view text);

void my_check_alive(const MyHandle& handle);

// As `pg_run_statements`, for MySQL and MariaDB: MAX_EXECUTION_TIME (or
// MariaDB's max_statement_time) for the run, the zone tried as `name` then
// `fixedOffset`, both put back to the session's own values afterwards.
network::RunOutcome my_run_statements(const MyHandle& handle, const std::vector<std::string>& statements,
                               const network::RunRequest& request);

// Runs a catalog query with text parameters within the handle's time-out.
// Throws AppError Query (the server's text, or "Query timeout"), Connection
// when no connection can be had.
MyRows my_fetch_all(const MyHandle& handle, std::string_view sql, const std::vector<std::string>& params);

// Calls `work` with a copy of `handle` whose fetches all run on one pooled
// connection, taken once within the handle's time-out: a reader of several
// catalog queries then waits for one hand-out and its checks, not one per
// query. The connection goes back after `work` returns or throws AppError,
// unless it was left unusable; anything else thrown closes it. Throws what
// `work` throws, and AppError Connection when no connection can be had.
void my_with_one_connection(const MyHandle& handle, const std::function<void(const MyHandle&)>& work);

}  // namespace quorvel::db::mysql

#pragma once
// Steps the PostgreSQL and MySQL engines take the same way around their
// pools: the pool settings of a connection, the run deadline, lending a
// connection to a run or to one call's reads, and opening a pool with its version probe. Include
// only in the engines' .cpp files.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "db/pool/pool.hpp"
#include "db/network/session_run.hpp"
#include "db/network/socket_wait.hpp"
#include "db/sql/sql_split.hpp"
#include "db/sql/statement_frame.hpp"
#include "db/model/query_result.hpp"
#include "db/model/statement_run.hpp"

namespace quorvel::db::network {

// The pool of one connection whose time-out is `timeout_secs` (at least 1).
inline pool::PoolSettings network_pool_settings(std::uint32_t timeout_secs) {
  return pool::PoolSettings{.max_open = 5,
                      .acquire_timeout = std::chrono::seconds(timeout_secs),
                      .idle_timeout = std::chrono::seconds(600),
                      .max_lifetime = std::chrono::seconds(1800),
                      .test_before_acquire = true};
}

// Inside a catch block: rethrows the current error, a pool's Connection
// error as a Query error with the same text (a run reports it so).
[[noreturn]] void rethrow_as_run_failure();

// A connection for a run; a pool failure is a Query error.
template <typename Conn>
pool::Lease<Conn> acquire_for_run(pool::Pool<Conn>& pool, const core::Deadline& deadline, const core::CancelToken* cancel) {
  try {
    return pool.acquire(deadline, cancel);
  } catch (...) {
    rethrow_as_run_failure();
  }
}

// Calls `work` with a copy of `handle` whose `held` points at one
// connection leased from `handle.pool` within the handle's time-out (a
// handle already holding one is passed on as it is). The connection goes
// back after `work` returns or throws AppError, by the engine's
// `give_back_or_discard`; anything else thrown closes it with the lease.
template <typename Handle, typename Conn>
void with_one_pooled_connection(const Handle& handle, void (*give_back_or_discard)(pool::Lease<Conn>&),
                                const std::type_identity_t<std::function<void(const Handle&)>>& work) {
  if (handle.held != nullptr) {
    work(handle);
    return;
  }
  pool::Lease<Conn> lease = handle.pool->acquire(timeout_deadline(handle.timeout_secs));
  Handle holding = handle;
  holding.held = &*lease;
  try {
    work(holding);
  } catch (const core::AppError&) {
    give_back_or_discard(lease);
    throw;
  }
  give_back_or_discard(lease);
}

// The hooks of a session pool over `Conn` (exec/try_exec/is_alive, throwing
// `Interrupted` when a wait is cut short): on a read-only connection every
// new connection runs `read_only_statement` (its failure fails the
// connection attempt), and every idle hand-out asks `still_read_only(conn,
// waiter)` first, so a session that anything switched back to read-write is
// closed instead of lent; once `zone` is dirty every idle hand-out runs the
// statement `repair()` gives (server errors ignored; an interrupted repair
// discards the connection). The liveness check (`is_alive`) runs only on a
// writable connection: on a read-only one the probe's answer proves the
// session alive, and a dead session fails the probe and is closed, so each
// hand-out costs one round trip rather than two.
template <typename Conn, typename Interrupted, typename Repair, typename ReadOnlyProbe>
pool::PoolHooks<Conn> session_pool_hooks(std::function<std::unique_ptr<Conn>(const core::Deadline&)> open, bool read_only,
                                   std::string read_only_statement, ReadOnlyProbe still_read_only,
                                   std::shared_ptr<SessionZoneState> zone, Repair repair) {
  return pool::PoolHooks<Conn>{
      .open = std::move(open),
      .after_connect =
          [read_only, read_only_statement](Conn& conn, const core::Deadline& deadline) {
            if (!read_only) return;
            SocketWaiter waiter(deadline, nullptr);
            try {
              conn.exec(read_only_statement, waiter);
            } catch (const Interrupted&) {
              throw core::AppError::connection("timed out while making the connection read-only");
            } catch (const core::AppError& error) {
              throw core::AppError::connection(error.text()).with_server_code(error.server_code());
            }
          },
      .is_alive = [read_only](Conn& conn, const core::Deadline& deadline) {
        return read_only || conn.is_alive(deadline);
      },
      .before_acquire =
          [zone, repair, read_only, still_read_only](Conn& conn, const pool::ConnectionAge&,
                                                     const core::Deadline& deadline) {
            SocketWaiter waiter(deadline, nullptr);
            try {
              if (zone->dirty.load()) {
                if (const std::optional<std::string> statement = repair()) conn.try_exec(*statement, waiter);
              }
              return !read_only || still_read_only(conn, waiter);
            } catch (const Interrupted&) {
              // The zone may be half repaired, or the session's mode is
              // unknown: this connection is closed.
              return false;
            } catch (const core::AppError&) {
              // A session that died while idle, met first here on a
              // read-only connection.
              return false;
            }
          }};
}

// The text of the first cell of `result` when it is a JSON string, else
// empty (version probes).
std::string first_text_cell(const QueryResult& result);

// Opens the pool's first connection within `timeout_secs`, then returns
// what `probe()` gives. Any failure closes the pool; a failing probe
// statement is reported with its own error.
template <typename Conn, typename Probe>
auto open_first_and_probe(pool::Pool<Conn>& pool, std::uint32_t timeout_secs, Probe&& probe) {
  try {
    pool.acquire(timeout_deadline(timeout_secs)).give_back();
    return probe();
  } catch (const StatementFailure& failure) {
    pool.close();
    throw failure.error;
  } catch (...) {
    pool.close();
    throw;
  }
}

// Runs SQL text on a pooled engine: the statements `split_sql_statements`
// cuts in `engine`'s dialect, run by `run_statements` on `handle`; a failing statement becomes
// the numbered message of the statement frame (AppError Query), and the
// result's time is the whole run's.
template <typename Handle>
RunOutcome run_text(std::string_view sql, EngineKind engine, const RunRequest& request, const Handle& handle,
                    RunOutcome (*run_statements)(const Handle&, const std::vector<std::string>&, const RunRequest&)) {
  const std::vector<std::string> statements = split_sql_statements(sql, engine);
  try {
    RunOutcome outcome = run_statements(handle, statements, request);
    outcome.result.execution_time_ms = outcome.execution_time_ms;
    return outcome;
  } catch (const StatementFailure& failure) {
    throw core::AppError::query(format_statement_error(failure.index, statements.size(), statements[failure.index],
                                                      failure.error.display()))
        .with_server_code(failure.error.server_code());
  }
}

}  // namespace quorvel::db::network

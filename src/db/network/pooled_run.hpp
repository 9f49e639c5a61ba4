#pragma once
// The frame of a PostgreSQL or MySQL run of already split statements on one
// pooled connection: the run's deadline and waiter, the lease, the session
// time-out and zone set for the run and put back afterwards, the statement
// loop, the hand-back, and the outcome. The engine gives its own steps as
// hooks. Include only in the engines' .cpp files.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/app_error.hpp"
#include "db/model/statement_run.hpp"
#include "db/network/run_support.hpp"
#include "db/network/session_run.hpp"
#include "db/network/socket_wait.hpp"
#include "db/pool/pool.hpp"

namespace quorvel::db::network {

// The error of a run that `stop` (an engine's Interrupted, whose `why` is
// kTimedOut or kCancelled) cut short.
template <typename Interrupted>
core::AppError stop_error(const Interrupted& stop) {
  using Why = decltype(stop.why);
  return stop.why == Why::kCancelled ? core::AppError::query_cancelled() : core::AppError::query_timeout();
}

// Runs `statements` in order on one connection of `handle.pool` (the handle
// also has `zone`, its SessionZoneState, and `read_only`) under one deadline of
// `request.timeout_secs` (0 as 1). `hooks` is the engine's part:
//   Rows                                      what one statement gives
//   set_statement_timeout(conn, secs, waiter) the server's own limit for the run
//   apply_zone(conn, zone, guard, waiter)     -> the applied zone name, or none;
//                                             arms `guard` while the session's
//                                             zone may differ from its own
//   run_one(conn, statement, waiter) -> Rows
//   still_read_only(conn, waiter)             whether the session still makes
//                                             its transactions read-only; asked
//                                             after every statement when
//                                             `handle.read_only`
//   restore(conn, guard, waiter)              puts the session back; never
//                                             throws a server error
//   reusable(conn)                            true to give the connection back,
//                                             false to close it
//   keep_rows(Rows&, QueryResult&)            moves a kept row set's columns
//                                             and rows into the result
// Throws StatementFailure for a failing statement (the session restored and
// the connection handed back first), AppError query_timeout /
// query_cancelled when `Interrupted` stopped the run (the connection is then
// closed), AppError Query for a pool failure, and read_only_lost_error()
// when a statement of a read-only run left its session read-write (the run
// stops there and the connection is closed).
template <typename Conn, typename Interrupted, typename Handle, typename Hooks>
RunOutcome run_pooled_statements(const Handle& handle, const std::vector<std::string>& statements,
                                 const RunRequest& request, Hooks& hooks) {
  using Rows = typename Hooks::Rows;
  const auto start = std::chrono::steady_clock::now();
  RunOutcome outcome;
  if (statements.empty()) {
    outcome.result.rows_affected = 0;
    return outcome;
  }
  const std::uint32_t timeout = effective_timeout_secs(request.timeout_secs);
  const core::Deadline deadline = timeout_deadline(timeout);
  SocketWaiter waiter(deadline, request.cancel);
  pool::Lease<Conn> lease = acquire_for_run(*handle.pool, deadline, request.cancel);
  Conn& conn = *lease;
  ZoneGuard guard(*handle.zone);
  const auto hand_back = [&] {
    if (hooks.reusable(conn)) {
      lease.give_back();
    } else {
      lease.discard();
    }
  };
  // Thrown past the statement loop, which only catches statement errors.
  struct ReadOnlyLost {};
  try {
    hooks.set_statement_timeout(conn, timeout, waiter);
    if (request.time_zone) outcome.applied_zone = hooks.apply_zone(conn, *request.time_zone, guard, waiter);
    StatementLoop<Rows> loop = run_statement_loop<Rows>(
        statements, request.progress,
        [&](const std::string& statement) {
          Rows rows = hooks.run_one(conn, statement, waiter);
          if (handle.read_only && !hooks.still_read_only(conn, waiter)) throw ReadOnlyLost{};
          return rows;
        },
        [&] {
          if (!conn.broken()) hooks.restore(conn, guard, waiter);
          hand_back();
        });
    hooks.restore(conn, guard, waiter);
    hand_back();
    if (loop.kept) {
      hooks.keep_rows(*loop.kept, outcome.result);
      outcome.result.truncated = loop.kept->truncated;
      outcome.result.is_select = true;
    } else {
      outcome.result.rows_affected = loop.affected;
    }
  } catch (const Interrupted& stop) {
    throw stop_error(stop);
  } catch (const ReadOnlyLost&) {
    // The lease closes the connection; its zone goes with it.
    guard.disarm();
    throw read_only_lost_error();
  }
  outcome.execution_time_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return outcome;
}

}  // namespace quorvel::db::network

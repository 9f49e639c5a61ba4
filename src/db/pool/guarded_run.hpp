#pragma once
// The frame of a call on a pooled SQL Server or Oracle session, whose
// drivers block inside the call: nothing is sent once the token fired or the
// limit passed, the driver's own limit is set to the time left, a cancel
// reaches the call in flight, and a call stopped for time or by the token
// leaves the session abandoned (closed, never lent again). The engines give
// their driver's steps as hooks. Not for PostgreSQL and MySQL, whose waits
// run through socket_wait.

#include <functional>
#include <optional>
#include <utility>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "db/pool/pool.hpp"

namespace quorvel::db::pool {

// The driver's side of a guarded call; `Error` is the exception its calls
// throw.
template <typename Session, typename Error>
struct GuardHooks {
  // Sets the driver's own limit of the next call so that it ends at `limit`.
  std::function<void(Session&, const core::Deadline& limit)> set_time_limit{};
  // The driver reports the call as cut short (its time-out, or a break).
  std::function<bool(const Error&)> stopped{};
  // After this failure the session's state is unknown.
  std::function<bool(const Error&)> session_lost{};
  // Puts a healthy session back in its normal state before the pool gets it
  // back. May throw; the session is then closed instead.
  std::function<void(Session&)> reset{};
};

// Throws AppError query_cancelled once `cancel` fired and query_timeout once
// `limit` passed: nothing more is sent then, and a driver would read a
// time-out of zero as none.
inline void check_before_sending(const core::CancelToken& cancel, const core::Deadline& limit) {
  if (cancel.is_cancelled()) throw core::AppError::query_cancelled();
  if (limit.expired()) throw core::AppError::query_timeout();
}

// Runs `body(session)` with the driver's limit set to `limit` and `cancel`
// wired to `session.cancel()`, and returns what it returns. A driver error
// becomes AppError: query_cancelled when the token fired, query_timeout when
// the driver stopped the call or `limit` passed, else Query with the
// driver's text and code (`Error::server_code()`, where it has one). Sets `abandoned` when the
// session may not be used again (stopped mid-way, or `session_lost`). Other
// exceptions pass unchanged.
template <typename Session, typename Error, typename Body>
auto guarded_call(Session& session, const core::Deadline& limit, const core::CancelToken& cancel,
                  const GuardHooks<Session, Error>& hooks, bool& abandoned, Body&& body) {
  hooks.set_time_limit(session, limit);
  std::optional<Error> failure;
  {
    const core::CancelRegistration interrupt = cancel.on_cancel([&session] { session.cancel(); });
    try {
      return body(session);
    } catch (const Error& error) {
      failure = error;
    }
  }
  if (cancel.is_cancelled()) {
    abandoned = true;
    throw core::AppError::query_cancelled();
  }
  if (hooks.stopped(*failure) || limit.expired()) {
    abandoned = true;
    throw core::AppError::query_timeout();
  }
  if (hooks.session_lost(*failure)) abandoned = true;
  if constexpr (requires { failure->server_code(); }) {
    throw core::AppError::query(failure->what()).with_server_code(failure->server_code());
  } else {
    throw core::AppError::query(failure->what());
  }
}

// One run's hold on a pool: the session is taken at the first call that
// needs the server and kept to the end of the run. At the end an abandoned
// or changed session is closed; any other is reset and given back (closed
// when the reset fails).
template <typename Session, typename Error>
struct GuardedRun {
  Pool<Session>& pool;
  const core::CancelToken& cancel;
  core::Deadline deadline{};  // the whole run's
  GuardHooks<Session, Error> hooks{};
  Lease<Session> lease{};
  bool abandoned = false;        // a call was stopped mid-way or lost the session
  bool session_changed = false;  // the run changed the session's own settings

  ~GuardedRun() { finish(); }

  // `guarded_call` on the run's session under the earlier of the run's
  // deadline and `call_deadline`, after the checks before sending.
  template <typename Body>
  auto guarded(const core::Deadline& call_deadline, Body&& body) {
    const core::Deadline limit = call_deadline.earliest(deadline);
    check_before_sending(cancel, limit);
    if (!lease) lease = pool.acquire(limit, &cancel);
    return guarded_call(*lease, limit, cancel, hooks, abandoned, std::forward<Body>(body));
  }

  void finish() noexcept {
    if (!lease) return;
    if (abandoned || session_changed) {
      lease.discard();
      return;
    }
    try {
      hooks.reset(*lease);
      lease.give_back();
    } catch (...) {
      // A session that could not be reset carries state nobody may inherit.
      lease.discard();
    }
  }
};

}  // namespace quorvel::db::pool

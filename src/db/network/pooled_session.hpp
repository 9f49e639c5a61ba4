#pragma once
// The frame of a PostgreSQL or MySQL engine session: one pooled connection
// held for the work under one deadline, the engine's session over it, and
// the hand-back. Include only in the engines' .cpp files.

#include <cstdint>

#include "core/cancel.hpp"
#include "db/model/statement_run.hpp"
#include "db/pool/pool.hpp"
#include "db/provider/engine_session.hpp"

namespace quorvel::db::network {

// Takes a connection of `pool` within a deadline of `timeout_secs` (0 as 1),
// builds `Session(conn, deadline, cancel)` over it (the session wires
// `cancel` to the statement in flight) and calls `work` once. After the work
// the connection goes back when `session.reusable()`, else it is closed. When
// the work throws, the session rolls back, the connection is closed and the
// error is rethrown. The session ends before the connection is handed back
// or closed, so its cancel wiring never reaches a connection it no longer
// holds.
template <typename Session, typename Conn>
void with_pooled_session(pool::Pool<Conn>& pool, std::uint32_t timeout_secs, const core::CancelToken& cancel,
                         const EngineSessionWork& work) {
  const core::Deadline deadline = timeout_deadline(timeout_secs);
  pool::Lease<Conn> lease = pool.acquire(deadline, &cancel);
  bool reusable = false;
  {
    Session session(*lease, deadline, cancel);
    try {
      work(session);
    } catch (...) {
      // A connection whose work failed may still carry that work's state: the
      // lease closes it as it goes out of scope.
      session.rollback();
      throw;
    }
    reusable = session.reusable();
  }
  if (reusable) {
    lease.give_back();
  } else {
    lease.discard();
  }
}

}  // namespace quorvel::db::network

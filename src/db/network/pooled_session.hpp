#pragma once
// The frame of a PostgreSQL or MySQL engine session: one pooled connection
// held for the work under one deadline, the engine's session over it, and
// the hand-back. Include only in the engines' .cpp files.

#include <cstdint>

#include "core/cancel.hpp"
#include "db/model/statement_run.hpp"
#include "db/network/session_run.hpp"
#include "db/pool/pool.hpp"
#include "db/model/engine_session.hpp"

namespace quorvel::db::network {

// The session of a read-only connection: after each statement it asks the
// engine's session (`still_read_only()`) whether the session still makes its
// transactions read-only. Once it does not, that statement and everything
// after it fail with read_only_lost_error() and the connection is closed.
template <typename Session>
class ReadOnlyWatch final : public EngineSession {
 public:
  explicit ReadOnlyWatch(Session& session) : session_(session) {}

  SessionOutcome run(std::string_view sql, const std::vector<BoundValue>& params) override {
    refuse_once_lost();
    SessionOutcome outcome = session_.run(sql, params);
    if (!session_.still_read_only()) {
      lost_ = true;
      throw read_only_lost_error();
    }
    return outcome;
  }
  void stream_rows(std::string_view sql, RowSink& sink) override {
    refuse_once_lost();
    session_.stream_rows(sql, sink);
    if (!session_.still_read_only()) {
      lost_ = true;
      throw read_only_lost_error();
    }
  }
  bool transaction_lost() override { return session_.transaction_lost(); }
  void begin() override {
    refuse_once_lost();
    session_.begin();
  }
  void commit() override {
    refuse_once_lost();
    session_.commit();
  }
  void rollback() noexcept override { session_.rollback(); }
  std::optional<std::string> server_session_id() const override { return session_.server_session_id(); }
  bool reusable() const { return !lost_ && session_.reusable(); }

 private:
  void refuse_once_lost() const {
    if (lost_) throw read_only_lost_error();
  }

  Session& session_;
  bool lost_ = false;
};

// Takes a connection of `pool` within a deadline of `timeout_secs` (0 as 1),
// builds `Session(conn, deadline, cancel)` over it (the session wires
// `cancel` to the statement in flight) and calls `work` once, through a
// ReadOnlyWatch when `read_only`. After the work
// the connection goes back when `session.reusable()`, else it is closed. When
// the work throws, the session rolls back, the connection is closed and the
// error is rethrown. The session ends before the connection is handed back
// or closed, so its cancel wiring never reaches a connection it no longer
// holds.
template <typename Session, typename Conn>
void with_pooled_session(pool::Pool<Conn>& pool, std::uint32_t timeout_secs, const core::CancelToken& cancel,
                         bool read_only, const EngineSessionWork& work) {
  const core::Deadline deadline = timeout_deadline(timeout_secs);
  pool::Lease<Conn> lease = pool.acquire(deadline, &cancel);
  bool reusable = false;
  {
    Session session(*lease, deadline, cancel);
    ReadOnlyWatch<Session> watch(session);
    try {
      if (read_only) {
        work(watch);
      } else {
        work(session);
      }
    } catch (...) {
      // A connection whose work failed may still carry that work's state: the
      // lease closes it as it goes out of scope.
      session.rollback();
      throw;
    }
    // The session's own answer, refused once the watch saw the mode change.
    reusable = watch.reusable();
  }
  if (reusable) {
    lease.give_back();
  } else {
    lease.discard();
  }
}

}  // namespace quorvel::db::network

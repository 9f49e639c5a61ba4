// The Oracle engine session: one pooled Oracle session held for a change set
// or a script, statements run with their values bound. Oracle opens a
// transaction by itself with the first change, so `begin` only stops the
// per-statement COMMIT; outside a transaction every statement that is not
// DDL is committed right after it, as the query path does. One deadline
// covers the whole session through the client's call time-out; a cancel
// breaks the call in flight. A session that timed out, was broken off or
// lost its connection is closed, and a session is never handed back to the
// pool with uncommitted work: it is rolled back first.

#include <chrono>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/oracle/oracle_provider.hpp"
#include "db/oracle/oracle_values.hpp"
#include "db/pool/guarded_run.hpp"
#include "db/oracle/oracle_ops.hpp"

namespace quorvel::db {
namespace {

using oracle::OracleError;
using oracle::OracleSession;

class OracleEngineSession : public EngineSession {
 public:
  OracleEngineSession(OracleSession& session, bool read_only, const core::Deadline& deadline,
                      const core::CancelToken& cancel)
      : session_(session), read_only_(read_only), deadline_(deadline), cancel_(cancel) {}

  SessionOutcome run(std::string_view sql, const std::vector<BoundValue>& params) override {
    const std::string_view text = core::trim_unicode_white_space(sql);
    SessionOutcome outcome{.returned_rows = oracle::oracle_is_query(text), .rows_affected = 0};
    if (text.empty()) return outcome;
    const bool ddl = oracle::oracle_is_ddl(text);
    refuse_bytes(params, oracle::kOracleBytesRefusal);
    call([&] {
      if (read_only_ && !read_only_open_ && !ddl) {
        session_.execute("SET TRANSACTION READ ONLY");
        read_only_open_ = true;
      }
      outcome.rows_affected = session_.execute_bound(text, params);
    });
    if (ddl) {
      // Oracle commits before and after DDL by itself.
      read_only_open_ = false;
      return outcome;
    }
    uncommitted_ = true;
    if (in_transaction_) {
      transaction_changed_ = true;
    } else {
      call([&] { session_.commit(); });
      settled();
    }
    return outcome;
  }

  // The client hands a query's rows over once fetched, so they are held
  // here before they reach the sink.
  void stream_rows(std::string_view sql, RowSink& sink) override {
    const std::string_view text = core::trim_unicode_white_space(sql);
    if (text.empty()) return;
    // Each row reaches the sink as it is fetched, so an export of any size
    // holds one row at a time: as value cells, LOBs read whole, when the
    // sink keeps values; as the grid's JSON otherwise.
    class Forward : public oracle::OracleRowReceiver {
     public:
      explicit Forward(RowSink& sink) : sink_(sink), value_sink_(dynamic_cast<ValueRowSink*>(&sink)) {}
      void on_columns(const std::vector<std::string>& names) override {
        names_ = names;
        sink_.on_columns(names);
      }
      bool wants_lob_contents() const override { return value_sink_ != nullptr; }
      bool on_row(std::vector<oracle::OracleValue> row) override {
        if (value_sink_ == nullptr) {
          sink_.on_row(oracle::oracle_row_to_json(row, 0, names_.size()));
          return true;
        }
        ++rows_;
        texts_.resize(names_.size());
        cells_.assign(names_.size(), ValueCell{});
        for (std::size_t i = 0; i < names_.size() && i < row.size(); ++i) {
          const std::optional<ValueCell> cell = oracle::oracle_value_cell(row[i], texts_[i]);
          if (!cell) throw value_read_error(names_[i], rows_, oracle::oracle_unexportable_reason(row[i]));
          cells_[i] = *cell;
        }
        value_sink_->on_value_row(cells_);
        return true;
      }

     private:
      RowSink& sink_;
      ValueRowSink* value_sink_;
      std::vector<std::string> names_;
      std::uint64_t rows_ = 0;
      // Reused from row to row: the texts made for one row's cells, and the cells.
      std::vector<std::string> texts_;
      std::vector<ValueCell> cells_;
    };
    Forward forward(sink);
    call([&] {
      if (read_only_ && !read_only_open_) {
        session_.execute("SET TRANSACTION READ ONLY");
        read_only_open_ = true;
      }
      session_.query_each(text, forward);
    });
  }

  // Oracle undoes only the failed statement; the transaction goes on.
  bool transaction_lost() override { return false; }

  void begin() override {
    in_transaction_ = true;
    transaction_changed_ = false;
  }

  // A transaction of DDL statements alone has nothing left to commit.
  void commit() override {
    if (transaction_changed_) call([&] { session_.commit(); });
    settled();
  }

  void rollback() noexcept override {
    if (fatal_) return;  // the session is closed, which ends its transaction
    try {
      call([&] { session_.rollback(); });
      settled();
    } catch (...) {
      // Unknown state: the session is not lent again.
      fatal_ = core::AppError::query("The Oracle session could not roll back");
    }
  }

  // Work that may still be uncommitted on the session.
  bool open() const { return in_transaction_ || uncommitted_ || read_only_open_; }
  bool closed() const { return fatal_.has_value(); }

 private:
  void settled() {
    in_transaction_ = false;
    transaction_changed_ = false;
    uncommitted_ = false;
    read_only_open_ = false;
  }

  // Every call is guarded by the session's one deadline. A stop, and a lost
  // connection, leave the session unusable: later calls fail the same way.
  template <typename Body>
  void call(Body&& body) {
    if (fatal_) throw *fatal_;
    bool unusable = false;
    try {
      pool::check_before_sending(cancel_, deadline_);
      pool::guarded_call(session_, deadline_, cancel_, hooks_, unusable, [&](OracleSession&) { body(); });
    } catch (const core::AppError& error) {
      if (unusable || error.cancelled() || error.timed_out()) fail(error);
      throw;
    }
  }

  // The session cannot be trusted after `error`: every later call fails
  // with it too.
  [[noreturn]] void fail(core::AppError error) {
    fatal_ = error;
    throw error;
  }

  OracleSession& session_;
  const bool read_only_;
  const core::Deadline deadline_;
  const core::CancelToken& cancel_;
  const pool::GuardHooks<OracleSession, OracleError> hooks_{
      .set_time_limit =
          [](OracleSession& session, const core::Deadline& limit) {
            session.set_call_timeout(oracle::oracle_call_timeout_millis(limit));
          },
      .stopped = [](const OracleError& error) { return error.interrupted(); },
      .session_lost = [](const OracleError& error) { return error.connection_lost(); },
  };
  std::optional<core::AppError> fatal_{};
  bool in_transaction_ = false;
  bool transaction_changed_ = false;  // a statement other than DDL ran inside it
  bool uncommitted_ = false;
  bool read_only_open_ = false;  // a SET TRANSACTION READ ONLY is in force
};

}  // namespace

void with_engine_session(OracleProvider& engine, const core::CancelToken& cancel, const EngineSessionWork& work) {
  const core::Deadline deadline = timeout_deadline(engine.handle.timeout_secs);
  auto lease = engine.handle.pool->acquire(deadline, &cancel);
  OracleEngineSession session(*lease, engine.handle.read_only, deadline, cancel);
  const auto hand_back = [&] {
    if (session.open()) session.rollback();
    if (session.closed() || cancel.is_cancelled()) {
      lease.discard();
    } else {
      lease.give_back();
    }
  };
  try {
    work(session);
  } catch (...) {
    hand_back();
    throw;
  }
  hand_back();
}

}  // namespace quorvel::db

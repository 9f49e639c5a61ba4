/*
 * Drives one script run and gathers its summary. execute announces statements, takes the session
 * through the holder and hands it to one_by_one or in_transaction, which share the summary and the
 * timeout check. A statement's failure becomes part of the summary, while a passed deadline is
 * thrown, so each handler asks about the deadline before it records anything.
 */
#include "sql_script/script_run.hpp"

#include <chrono>

#include "core/app_error.hpp"
#include "db/provider/script_shape.hpp"
#include "db/sql/statement_frame.hpp"

namespace quorvel::sql_script {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class Run {
 public:
  Run(const db::ScriptShape& shape, const ScriptRunOptions& options) : shape_(shape), options_(options) {
    summary_.total_statements = static_cast<std::uint32_t>(statements().size());
  }

  ScriptSummary execute(const ScriptSessionHolder& hold_session) {
    const auto start = std::chrono::steady_clock::now();
    if (statements().empty()) return summary_;
    // A transaction run is announced only here; one_by_one announces its own statements unless the
    // shape had them all announced already.
    if (options_.wrap_in_transaction || shape_.announces_all_first) announce_all();
    bool held = false;
    try {
      hold_session([&](ScriptSession& session) {
        held = true;
        if (options_.wrap_in_transaction) {
          in_transaction(session);
        } else {
          one_by_one(session);
        }
      });
    } catch (const core::AppError& error) {
      // Once the callback has started, in_transaction has already sorted its own failures, so what
      // still arrives here must pass through. Only a failure to get the session at all is reported
      // at statement 1.
      if (held || !options_.wrap_in_transaction || !shape_.connection_failure_ends_run) throw;
      end_transaction_at(0, error);
    }
    summary_.duration_ms = db::millis_since(start);
    return summary_;
  }

 private:
  const std::vector<std::string>& statements() const { return shape_.statements; }
  std::uint32_t count() const { return summary_.total_statements; }

  void announce(std::size_t i) {
    if (options_.progress) options_.progress(static_cast<std::uint32_t>(i + 1), count(), statements()[i]);
  }
  void announce_all() {
    for (std::size_t i = 0; i < statements().size(); ++i) announce(i);
  }

  void add_rows(const StatementOutcome& outcome) {
    if (!outcome.rows_affected) return;
    // A count that comes with returned rows is left out unless the shape counts like Oracle: a
    // query reporting 10 and an update reporting 5 add up to 5, or to 15 with it.
    if (outcome.returned_rows && !shape_.counts_like_oracle) return;
    summary_.rows_affected = db::saturating_add(summary_.rows_affected, *outcome.rows_affected);
  }

  void record_failure(std::size_t i, const core::AppError& error) {
    summary_.failed_at = static_cast<std::uint32_t>(i + 1);
    summary_.error = db::format_statement_error(i, statements().size(), statements()[i], error.display());
  }

  void throw_if_timed_out() const {
    if (options_.timed_out && options_.timed_out()) throw core::AppError::query_timeout();
  }

  // A transaction that failed around its statements (connection, BEGIN,
  // COMMIT) is reported at statement `i` like a failing statement; nothing
  // of it stays applied. The deadline keeps its own error.
  void end_transaction_at(std::size_t i, const core::AppError& error) {
    throw_if_timed_out();
    if (error.timed_out() || error.cancelled()) throw error;
    // Counts gathered statement by statement are cleared, since nothing of the transaction stays
    // applied.
    summary_.executed = 0;
    summary_.rows_affected = 0;
    record_failure(i, error);
  }

  void one_by_one(ScriptSession& session) {
    for (std::size_t i = 0; i < statements().size(); ++i) {
      throw_if_timed_out();
      if (!shape_.announces_all_first) announce(i);
      try {
        add_rows(session.run(statements()[i]));
        ++summary_.executed;
      } catch (const core::AppError& error) {
        // Without this check, a run that goes on after errors would swallow the timeout as one
        // more failed statement.
        throw_if_timed_out();
        // When the run goes on, a failure shows only in the counts: 3 statements with the second
        // failing give executed 2, total 3 and no error.
        if (options_.stop_on_error) {
          record_failure(i, error);
          return;
        }
      }
    }
    // A deadline that passed during the last statement still ends the run, even if that statement
    // succeeded.
    throw_if_timed_out();
  }

  void in_transaction(ScriptSession& session) {
    throw_if_timed_out();
    try {
      session.begin();
    } catch (const core::AppError& error) {
      if (!shape_.transaction_failure_ends_run) throw;
      end_transaction_at(0, error);
      return;
    }
    const bool oracle = shape_.counts_like_oracle;
    for (std::size_t i = 0; i < statements().size(); ++i) {
      try {
        // Checked inside the try so that a timeout also goes through the rollback; the handler
        // then throws it again.
        throw_if_timed_out();
        const StatementOutcome outcome = session.run(statements()[i]);
        if (oracle) {
          add_rows(outcome);
          ++summary_.executed;
        }
      } catch (const core::AppError& error) {
        session.rollback();
        throw_if_timed_out();
        record_failure(i, error);
        return;
      }
    }
    try {
      throw_if_timed_out();
      session.commit();
    } catch (const core::AppError& error) {
      session.rollback();
      if (!shape_.transaction_failure_ends_run) throw;
      // execute returns early on an empty list, so the subtraction cannot wrap; with 3 statements
      // a failing COMMIT is reported at number 3.
      end_transaction_at(statements().size() - 1, error);
      return;
    } catch (...) {
      session.rollback();
      throw;
    }
    // Set only after the commit, so executed is either 0 or the full count here.
    if (!oracle) summary_.executed = count();
  }

  const db::ScriptShape& shape_;
  const ScriptRunOptions& options_;
  ScriptSummary summary_{};
};

}  // namespace

ScriptSummary run_script_statements(const db::ScriptShape& shape, const ScriptSessionHolder& hold_session,
                                    const ScriptRunOptions& options) {
  return Run(shape, options).execute(hold_session);
}

// Returns a view into the caller's text, with at most one mark removed.
std::string_view strip_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

}  // namespace quorvel::sql_script

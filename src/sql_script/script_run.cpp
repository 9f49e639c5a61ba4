#include "sql_script/script_run.hpp"

#include <chrono>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/utf8_check.hpp"
#include "db/sql/statement_frame.hpp"

namespace quorvel::sql_script {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class Run {
 public:
  Run(ScriptSession& session, const std::vector<std::string>& statements, const ScriptRunOptions& options)
      : session_(session), statements_(statements), options_(options) {
    summary_.total_statements = static_cast<std::uint32_t>(statements.size());
  }

  ScriptSummary execute() {
    const auto start = std::chrono::steady_clock::now();
    if (statements_.empty()) return summary_;
    if (options_.wrap_in_transaction || session_.announces_all_first()) announce_all();
    if (options_.wrap_in_transaction) {
      in_transaction();
    } else {
      one_by_one();
    }
    summary_.duration_ms = db::millis_since(start);
    return summary_;
  }

 private:
  void announce(std::size_t i) {
    if (options_.progress) options_.progress(static_cast<std::uint32_t>(i + 1), count(), statements_[i]);
  }
  void announce_all() {
    for (std::size_t i = 0; i < statements_.size(); ++i) announce(i);
  }
  std::uint32_t count() const { return summary_.total_statements; }

  void add_rows(const StatementOutcome& outcome) {
    if (!outcome.rows_affected) return;
    if (outcome.returned_rows && !session_.counts_like_oracle()) return;
    summary_.rows_affected = db::saturating_add(summary_.rows_affected, *outcome.rows_affected);
  }

  void record_failure(std::size_t i, const core::AppError& error) {
    summary_.failed_at = static_cast<std::uint32_t>(i + 1);
    summary_.error = db::format_statement_error(i, statements_.size(), statements_[i], error.display());
  }

  void throw_if_timed_out() const {
    if (options_.timed_out && options_.timed_out()) throw core::AppError::query_timeout();
  }

  void one_by_one() {
    for (std::size_t i = 0; i < statements_.size(); ++i) {
      throw_if_timed_out();
      if (!session_.announces_all_first()) announce(i);
      try {
        add_rows(session_.run(statements_[i]));
        ++summary_.executed;
      } catch (const core::AppError& error) {
        throw_if_timed_out();
        if (options_.stop_on_error) {
          record_failure(i, error);
          return;
        }
      }
    }
    throw_if_timed_out();
  }

  void in_transaction() {
    throw_if_timed_out();
    session_.begin();
    const bool oracle = session_.counts_like_oracle();
    for (std::size_t i = 0; i < statements_.size(); ++i) {
      try {
        throw_if_timed_out();
        const StatementOutcome outcome = session_.run(statements_[i]);
        if (oracle) {
          add_rows(outcome);
          ++summary_.executed;
        }
      } catch (const core::AppError& error) {
        session_.rollback();
        throw_if_timed_out();
        record_failure(i, error);
        return;
      }
    }
    try {
      throw_if_timed_out();
      session_.commit();
    } catch (...) {
      session_.rollback();
      throw;
    }
    if (!oracle) summary_.executed = count();
  }

  ScriptSession& session_;
  const std::vector<std::string>& statements_;
  const ScriptRunOptions& options_;
  ScriptSummary summary_{};
};

}  // namespace

ScriptSummary run_script_statements(ScriptSession& session, const std::vector<std::string>& statements,
                                    const ScriptRunOptions& options) {
  return Run(session, statements, options).execute();
}

std::string_view strip_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::string read_script_file(const std::string& path) {
  std::optional<std::string> text;
  try {
    text = core::read_file_if_exists(path);
  } catch (const std::exception& error) {
    throw core::AppError::store(error.what());
  }
  if (!text) throw core::AppError::store("No such file or directory (os error 2)");
  if (!core::is_valid_utf8(*text)) throw core::AppError::store("stream did not contain valid UTF-8");
  if (text->starts_with(kByteOrderMark)) text->erase(0, kByteOrderMark.size());
  return std::move(*text);
}

}  // namespace quorvel::sql_script

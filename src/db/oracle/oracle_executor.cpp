#include "db/oracle/oracle_executor.hpp"

#include <chrono>
#include <limits>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/sql/sql_split.hpp"
#include "db/sql/statement_frame.hpp"
#include "db/model/table_types.hpp"
#include "db/oracle/oracle_values.hpp"
#include "db/pool/guarded_run.hpp"

namespace quorvel::db::oracle {
namespace {

pool::GuardHooks<OracleSession, OracleError> run_hooks(std::uint32_t timeout_secs) {
  return {
      .set_time_limit =
          [](OracleSession& session, const core::Deadline& limit) {
            session.set_call_timeout(oracle_call_timeout_millis(limit));
          },
      .stopped = [](const OracleError& error) { return error.interrupted(); },
      // A lost session is not closed here: the rollback before the hand-back
      // fails on it and closes it then.
      .session_lost = [](const OracleError&) { return false; },
      // Nothing a failed or abandoned statement left uncommitted is ever
      // committed by a later holder.
      .reset =
          [timeout_secs](OracleSession& session) {
            session.set_call_timeout(effective_timeout_secs(timeout_secs) * 1000);
            session.rollback();
          },
  };
}

// One run's hold on the pool: the session is taken at the first statement
// and kept to the end of the run, then rolled back before it goes back.
struct Run {
  const OracleHandle& handle;
  pool::GuardedRun<OracleSession, OracleError> calls;
  bool read_only_open = false;  // a SET TRANSACTION READ ONLY is in force

  // On a read-only connection the call runs inside SET TRANSACTION READ
  // ONLY, opened first when none is in force.
  template <typename Body>
  auto guarded(const core::Deadline& statement_deadline, Body&& body) {
    return calls.guarded(statement_deadline, [&](OracleSession& session) {
      if (handle.read_only && !read_only_open) {
        session.execute("SET TRANSACTION READ ONLY");
        read_only_open = true;
      }
      return body(session);
    });
  }
};

// A run of `handle` under `deadline` for the whole run.
Run start_run(const OracleHandle& handle, const core::CancelToken& cancel, const core::Deadline& deadline) {
  return Run{.handle = handle,
             .calls = {.pool = *handle.pool, .cancel = cancel, .deadline = deadline,
                       .hooks = run_hooks(handle.timeout_secs)}};
}

std::optional<QueryResult> run_statement(Run& run, std::string_view statement) {
  std::string_view trimmed = core::trim_unicode_white_space(statement);
  if (trimmed.empty()) return std::nullopt;
  const core::Deadline limit = timeout_deadline(run.handle.timeout_secs);
  if (oracle_is_query(trimmed)) {
    OracleRows rows = run.guarded(limit, [&](OracleSession& session) {
      return session.query(trimmed, kMaxResultRows + 1);
    });
    // Built in place and returned by name: moving a result whose count is
    // absent makes GCC 12 report the count's unset bytes as read.
    std::optional<QueryResult> result(std::in_place);
    result->columns = std::move(rows.columns);
    result->is_select = true;
    result->truncated = rows.rows.size() > kMaxResultRows;
    std::size_t keep = std::min(rows.rows.size(), kMaxResultRows);
    result->rows.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i)
      result->rows.push_back(oracle_row_to_json(rows.rows[i], 0, result->columns.size()));
    return result;
  }
  bool ddl = oracle_is_ddl(trimmed);
  std::uint64_t count = run.guarded(limit, [&](OracleSession& session) {
    std::uint64_t changed = session.execute(trimmed);
    if (!ddl) session.commit();
    return changed;
  });
  // A COMMIT, and every DDL statement, ends the read-only transaction.
  run.read_only_open = false;
  return QueryResult{.rows_affected = count};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::shared_ptr<OraclePool> make_oracle_pool(std::shared_ptr<OracleClient> client, OracleSettings settings) {
  pool::PoolSettings limits{.max_open = 5, .acquire_timeout = std::chrono::seconds(30), .test_before_acquire = false};
  pool::PoolHooks<OracleSession> hooks;
  hooks.open = [client = std::move(client), settings = std::move(settings)](const core::Deadline&) {
    try {
      return client->open(settings);
    } catch (const OracleError& error) {
      throw core::AppError::connection(error.what()).with_server_code(error.server_code());
    }
  };
  return pool::make_pool(limits, std::move(hooks));
}

OracleRows oracle_query_rows(const OracleHandle& handle, std::string_view sql, const core::CancelToken& cancel,
                             std::size_t max_rows) {
  Run run = start_run(handle, cancel, timeout_deadline(handle.timeout_secs));
  return run.guarded(run.calls.deadline, [&](OracleSession& session) { return session.query(sql, max_rows); });
}

std::uint32_t oracle_call_timeout_millis(const core::Deadline& deadline) {
  auto left = deadline.remaining();
  if (!left) return 0;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(left->count(), 1, std::numeric_limits<std::uint32_t>::max()));
}

bool oracle_is_query(std::string_view trimmed) {
  std::string upper = core::ascii_upper(trimmed.substr(0, 6));
  return upper.starts_with("SELECT") || upper.starts_with("WITH ") || upper.starts_with("SHOW ");
}

bool oracle_is_ddl(std::string_view statement) {
  std::string word = statement_first_keyword(statement, EngineKind::kOracle);
  for (std::string_view ddl : {"CREATE", "DROP", "ALTER", "GRANT", "REVOKE", "RENAME", "COMMENT", "TRUNCATE"})
    if (word == ddl) return true;
  return false;
}

QueryResult oracle_execute_script(const OracleHandle& handle, std::string_view text, std::uint32_t timeout_secs,
                                  const core::CancelToken& cancel, const ProgressHook& progress) {
  std::vector<std::string> statements = split_sql_statements(text, EngineKind::kOracle);
  if (statements.empty()) return QueryResult{.rows_affected = 0};
  // The run's own time-out is taken as given: 0 ends the run at once.
  Run run = start_run(handle, cancel, core::Deadline::after(std::chrono::seconds(timeout_secs)));
  std::optional<QueryResult> row_set;
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (core::trim_unicode_white_space(statements[i]).empty()) continue;
    if (progress) progress(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(statements.size()), statements[i]);
    std::optional<QueryResult> result;
    try {
      result = run_statement(run, statements[i]);
    } catch (const core::AppError& error) {
      const bool bare = error.cancelled() || (error.timed_out() && run.calls.deadline.expired());
      if (bare) throw;
      throw core::AppError::query(format_statement_error(i, statements.size(), statements[i], error.display()))
          .with_server_code(error.server_code());
    }
    if (!result) continue;
    if (result->is_select) {
      row_set = std::move(result);
    } else {
      changed = saturating_add(changed, result->rows_affected.value_or(0));
    }
  }
  if (row_set) return std::move(*row_set);
  return QueryResult{.rows_affected = changed};
}

std::string oracle_version_from_banner(std::string_view banner) {
  std::string_view text = core::trim_unicode_white_space(banner);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_digit(text[i])) continue;
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) ++end;
    while (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
      ++end;
      while (end < text.size() && is_digit(text[end])) ++end;
    }
    return std::string(text.substr(i, end - i));
  }
  return "unknown";
}

}  // namespace quorvel::db::oracle

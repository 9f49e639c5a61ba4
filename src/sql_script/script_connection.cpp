#include "sql_script/script_connection.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/sql/read_only_guard.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/model/statement_run.hpp"
#include "db/sql/sql_split.hpp"
#include "db/sqlserver/sqlserver_executor.hpp"

namespace quorvel::sql_script {
namespace {

// The frame's view of an engine session: statements run as the splitter cut
// them, without bound values. The session's deadline is the run's, so a
// statement it stopped for time ends the run instead of counting as failed.
class EngineScriptSession : public ScriptSession {
 public:
  EngineScriptSession(db::EngineSession& session, db::EngineKind kind) : session_(session), kind_(kind) {}

  StatementOutcome run(std::string_view statement) override {
    try {
      const db::SessionOutcome outcome = session_.run(statement, {});
      return {.returned_rows = outcome.returned_rows, .rows_affected = outcome.rows_affected};
    } catch (const core::AppError& error) {
      timed_out_ = timed_out_ || (error.kind() == core::AppErrorKind::kQuery && error.text() == db::kQueryTimeoutMessage);
      throw;
    }
  }
  void begin() override { session_.begin(); }
  void commit() override { session_.commit(); }
  void rollback() noexcept override { session_.rollback(); }
  bool announces_all_first() const override { return kind_ == db::EngineKind::kSqlite; }
  bool counts_like_oracle() const override { return kind_ == db::EngineKind::kOracle; }
  bool timed_out() const { return timed_out_; }

 private:
  db::EngineSession& session_;
  db::EngineKind kind_;
  bool timed_out_ = false;
};

// The list the engine runs: SQL Server sends each GO batch of a statement
// as a request of its own, so batches are what the run counts and numbers.
std::vector<std::string> engine_statements(std::vector<std::string> statements, db::EngineKind kind) {
  if (kind != db::EngineKind::kSqlServer) return statements;
  std::vector<std::string> batches;
  db::sqlserver::GoBatchWalk walk{.statements = statements};
  while (std::optional<std::string> batch = db::sqlserver::next_go_batch(walk)) batches.push_back(std::move(*batch));
  return batches;
}

}  // namespace

ScriptSummary run_script_on_connection(core::Runtime& runtime, db::LiveConnection& connection, std::string_view text,
                                       std::uint32_t timeout_secs, const ScriptMode& mode,
                                       const ScriptProgress& progress) {
  std::vector<std::string> split = db::split_sql_statements(text);
  if (connection.read_only) {
    for (const std::string& statement : split) db::check_read_only_sql(statement);
  }
  const db::EngineKind kind = db::connection_engine_info(connection).kind;
  const std::vector<std::string> statements = engine_statements(std::move(split), kind);
  if (statements.empty()) return {};
  core::CancelToken deadline;
  const auto guard =
      runtime.cancel_after(deadline, std::chrono::seconds(db::effective_timeout_secs(timeout_secs)));
  ScriptSummary summary;
  db::run_in_engine_session(connection.provider, deadline, [&](db::EngineSession& session) {
    EngineScriptSession script_session(session, kind);
    const ScriptRunOptions options{
        .wrap_in_transaction = mode.wrap_in_transaction,
        .stop_on_error = mode.stop_on_error,
        .progress = progress,
        .timed_out = [&] { return deadline.is_cancelled() || script_session.timed_out(); },
    };
    summary = run_script_statements(script_session, statements, options);
  });
  return summary;
}

}  // namespace quorvel::sql_script

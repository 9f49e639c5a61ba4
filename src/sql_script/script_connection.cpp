/*
 * Cuts a script into statements in the engine's dialect and runs them in one engine session under
 * one deadline. The provider shapes the list, and run_script_statements then drives the run
 * through the adapter defined here, which passes its calls on to the engine session. The deadline
 * token and the timeout flag are locals of the call that the callbacks share by reference, so the
 * callbacks must not outlive it.
 */
#include "sql_script/script_connection.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/sql/read_only_guard.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/model/statement_run.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/script_shape.hpp"
#include "db/sql/sql_split.hpp"

namespace quorvel::sql_script {
namespace {

// The frame's view of an engine session: statements run as the splitter cut
// them, without bound values. The session's deadline is the run's, so a
// statement it stopped for time ends the run instead of counting as failed.
class EngineScriptSession : public ScriptSession {
 public:
  // `timed_out` becomes true when a statement stopped for the deadline.
  EngineScriptSession(db::EngineSession& session, bool& timed_out) : session_(session), timed_out_(timed_out) {}

  StatementOutcome run(std::string_view statement) override {
    try {
      const db::SessionOutcome outcome = session_.run(statement, {});
      return {.returned_rows = outcome.returned_rows, .rows_affected = outcome.rows_affected};
    } catch (const core::AppError& error) {
      // Once set, the flag stays set, so a later failure of another kind cannot clear it. It must
      // be set before the rethrow, because the frame asks options.timed_out as soon as it catches
      // the error.
      timed_out_ = timed_out_ || error.timed_out();
      throw;
    }
  }
  void begin() override { session_.begin(); }
  void commit() override { session_.commit(); }
  void rollback() noexcept override { session_.rollback(); }

 private:
  db::EngineSession& session_;
  bool& timed_out_;
};

}  // namespace

ScriptSummary run_script_on_connection(core::Runtime& runtime, db::LiveConnection& connection, std::string_view text,
                                       std::uint32_t timeout_secs, const ScriptMode& mode,
                                       const ScriptProgress& progress) {
  const db::EngineKind engine = db::engine_kind_of(connection.provider);
  std::vector<std::string> split = db::split_sql_statements(text, engine);
  // This has to come before the call below, which moves the list away.
  if (connection.read_only) {
    for (const std::string& statement : split) db::check_read_only_sql(statement, engine);
  }
  return run_statements_on_connection(runtime, connection, std::move(split), timeout_secs, mode, progress);
}

ScriptSummary run_statements_on_connection(core::Runtime& runtime, db::LiveConnection& connection,
                                           std::vector<std::string> statements, std::uint32_t timeout_secs,
                                           const ScriptMode& mode, const ScriptProgress& progress) {
  const db::ScriptShape shape = db::engine_script_shape(connection.provider, std::move(statements));
  // With nothing to run, no deadline is started and no session is taken; the summary is all zeros.
  if (shape.statements.empty()) return {};
  core::CancelToken deadline;
  const auto guard =
      runtime.cancel_after(deadline, std::chrono::seconds(db::effective_timeout_secs(timeout_secs)));
  // A timeout can show in two ways: the token is cancelled, or a statement's own error says it
  // timed out. Either one ends the run.
  bool session_timed_out = false;
  const ScriptRunOptions options{
      .wrap_in_transaction = mode.wrap_in_transaction,
      .stop_on_error = mode.stop_on_error,
      .progress = progress,
      .timed_out = [&] { return deadline.is_cancelled() || session_timed_out; },
  };
  return run_script_statements(
      shape,
      [&](const std::function<void(ScriptSession&)>& work) {
        db::run_in_engine_session(connection.provider, deadline, [&](db::EngineSession& session) {
          EngineScriptSession script_session(session, session_timed_out);
          work(script_session);
        });
      },
      options);
}

}  // namespace quorvel::sql_script

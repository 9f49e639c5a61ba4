#include "sql_script/script_connection.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/sql/read_only_guard.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/model/statement_run.hpp"
#include "db/provider/script_shape.hpp"
#include "db/sql/sql_split.hpp"

namespace quorvel::sql_script {
namespace {

// The frame's view of an engine session: statements run as the splitter cut
// them, without bound values. The session's deadline is the run's, so a
// statement it stopped for time ends the run instead of counting as failed.
class EngineScriptSession : public ScriptSession {
 public:
  EngineScriptSession(db::EngineSession& session, const db::ScriptShape& shape) : session_(session), shape_(shape) {}

  StatementOutcome run(std::string_view statement) override {
    try {
      const db::SessionOutcome outcome = session_.run(statement, {});
      return {.returned_rows = outcome.returned_rows, .rows_affected = outcome.rows_affected};
    } catch (const core::AppError& error) {
      timed_out_ = timed_out_ || error.timed_out();
      throw;
    }
  }
  void begin() override { session_.begin(); }
  void commit() override { session_.commit(); }
  void rollback() noexcept override { session_.rollback(); }
  bool announces_all_first() const override { return shape_.announces_all_first; }
  bool counts_like_oracle() const override { return shape_.counts_like_oracle; }
  bool timed_out() const { return timed_out_; }

 private:
  db::EngineSession& session_;
  const db::ScriptShape& shape_;
  bool timed_out_ = false;
};

}  // namespace

ScriptSummary run_script_on_connection(core::Runtime& runtime, db::LiveConnection& connection, std::string_view text,
                                       std::uint32_t timeout_secs, const ScriptMode& mode,
                                       const ScriptProgress& progress) {
  std::vector<std::string> split = db::split_sql_statements(text);
  if (connection.read_only) {
    for (const std::string& statement : split) db::check_read_only_sql(statement);
  }
  const db::ScriptShape shape = db::engine_script_shape(connection.provider, std::move(split));
  if (shape.statements.empty()) return {};
  core::CancelToken deadline;
  const auto guard =
      runtime.cancel_after(deadline, std::chrono::seconds(db::effective_timeout_secs(timeout_secs)));
  ScriptSummary summary;
  db::run_in_engine_session(connection.provider, deadline, [&](db::EngineSession& session) {
    EngineScriptSession script_session(session, shape);
    const ScriptRunOptions options{
        .wrap_in_transaction = mode.wrap_in_transaction,
        .stop_on_error = mode.stop_on_error,
        .progress = progress,
        .timed_out = [&] { return deadline.is_cancelled() || script_session.timed_out(); },
    };
    summary = run_script_statements(script_session, shape.statements, options);
  });
  return summary;
}

}  // namespace quorvel::sql_script

// `execute_sql_script`: runs an SQL file from the local disk on an open
// connection, one statement after another on one engine session, sending a
// "progress" message before each statement and a closing "done" message with
// the summary, which is also the command's result. A failing statement is
// part of the summary, not a command error.

#include <chrono>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "core/runtime.hpp"
#include "db/provider/read_only_guard.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/sql_split/sql_split.hpp"
#include "db/statement_frame.hpp"
#include "sql_script/script_run.hpp"
#include "store/records.hpp"

namespace quorvel::commands {
namespace {

constexpr std::size_t kPreviewChars = 120;

// The frame's view of an engine session: statements run as the splitter cut
// them, without bound values.
class EngineScriptSession : public sql_script::ScriptSession {
 public:
  EngineScriptSession(db::EngineSession& session, db::EngineKind kind) : session_(session), kind_(kind) {}

  sql_script::StatementOutcome run(std::string_view statement) override {
    const db::SessionOutcome outcome = session_.run(statement, {});
    return {.returned_rows = outcome.returned_rows, .rows_affected = outcome.rows_affected};
  }
  void begin() override { session_.begin(); }
  void commit() override { session_.commit(); }
  void rollback() noexcept override { session_.rollback(); }
  bool announces_all_first() const override { return kind_ == db::EngineKind::kSqlite; }
  bool counts_like_oracle() const override { return kind_ == db::EngineKind::kOracle; }

 private:
  db::EngineSession& session_;
  db::EngineKind kind_;
};

void send_event(const app::Channel& channel, const sql_script::ScriptProgressEvent& event) {
  channel.send(core::to_json_text(event));
}

sql_script::ScriptSummary execute_sql_script(app::AppState& state, const sql_script::ExecuteSqlScriptRequest& request,
                                             const app::Channel& channel) {
  const std::uint32_t timeout_secs = store::store_get_connection(*state.store.current(), request.connection_id).timeout_secs;
  const db::SharedLiveConnection connection = db::lookup_live_connection(*state.connections, request.connection_id);
  const std::string text = sql_script::read_script_file(request.file_path);
  const std::vector<std::string> statements = db::split_sql_statements(text);
  if (connection->read_only) {
    for (const std::string& statement : statements) db::check_read_only_sql(statement);
  }
  sql_script::ScriptSummary summary;
  if (!statements.empty()) {
    const auto kind = db::connection_engine_info(*connection).kind;
    core::CancelToken deadline;
    const auto guard = state.app.runtime().cancel_after(
        deadline, std::chrono::seconds(db::effective_timeout_secs(timeout_secs)));
    const sql_script::ScriptRunOptions options{
        .wrap_in_transaction = request.wrap_in_transaction,
        .stop_on_error = request.stop_on_error,
        .progress =
            [&](std::uint32_t current, std::uint32_t total, std::string_view statement) {
              send_event(channel, {.type = "progress",
                                   .current = current,
                                   .total = total,
                                   .preview = db::statement_preview_text(statement, kPreviewChars)});
            },
        .timed_out = [&] { return deadline.is_cancelled(); },
    };
    db::run_in_engine_session(connection->provider, deadline, [&](db::EngineSession& session) {
      EngineScriptSession script_session(session, kind);
      summary = sql_script::run_script_statements(script_session, statements, options);
    });
  }
  send_event(channel, {.type = "done", .result = summary});
  return summary;
}

}  // namespace

void register_script_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("execute_sql_script", &execute_sql_script, state(),
                               named<sql_script::ExecuteSqlScriptRequest>("request"), channel("onEvent")));
}

}  // namespace quorvel::commands

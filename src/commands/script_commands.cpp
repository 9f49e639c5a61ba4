// `execute_sql_script`: runs an SQL file from the local disk on an open
// connection, one statement after another on one engine session, sending a
// "progress" message before statements (paced: see progress_pace.hpp) and a
// closing "done" message with the summary, which is also the command's
// result. A failing statement is part of the summary, not a command error.

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "core/redact.hpp"
#include "db/provider/db_provider.hpp"
#include "db/sql/statement_frame.hpp"
#include "sql_script/progress_pace.hpp"
#include "sql_script/script_connection.hpp"
#include "sql_script/script_file.hpp"
#include "store/records.hpp"

namespace quorvel::commands {
namespace {

constexpr std::size_t kPreviewChars = 120;

// Writes each message into `buffer`, whose room is kept from one message to
// the next: a script sends one per statement.
void send_event(const app::Channel& channel, const sql_script::ScriptProgressEvent& event, std::string& buffer) {
  buffer.clear();
  core::write_json(buffer, event);
  channel.send(buffer);
}

sql_script::ScriptSummary execute_sql_script(app::AppState& state, const sql_script::ExecuteSqlScriptRequest& request,
                                             const app::Channel& channel) {
  const std::uint32_t timeout_secs = store::store_get_connection(*state.store.current(), request.connection_id).timeout_secs;
  const db::SharedLiveConnection connection = db::lookup_live_connection(*state.connections, request.connection_id);
  const std::string text = sql_script::read_script_file(request.file_path, db::engine_kind_of(connection->provider));
  std::string message;
  sql_script::ProgressPace pace;
  const sql_script::ScriptSummary summary = sql_script::run_script_on_connection(
      state.app.runtime(), *connection, text, timeout_secs,
      {.wrap_in_transaction = request.wrap_in_transaction, .stop_on_error = request.stop_on_error},
      [&](std::uint32_t current, std::uint32_t total, std::string_view statement) {
        if (!pace.report(current, total)) return;
        send_event(channel, {.type = "progress",
                             .current = current,
                             .total = total,
                             .preview = db::statement_preview_text(core::redact_sql_passwords(statement),
                                                                   kPreviewChars)},
                   message);
      });
  send_event(channel, {.type = "done", .result = summary}, message);
  return summary;
}

}  // namespace

void register_script_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("execute_sql_script", &execute_sql_script, state(),
                               named<sql_script::ExecuteSqlScriptRequest>("request"), channel("onEvent")));
}

}  // namespace quorvel::commands

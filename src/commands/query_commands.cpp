// Running the user's SQL on an open connection with progress, cancellation
// and history: `execute_query` and `cancel_query`.

#include <fmt/format.h>

#include <chrono>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/redact.hpp"
#include "core/time_stamp.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sql/statement_frame.hpp"
#include "pii/pii_session.hpp"
#include "store/history.hpp"
#include "store/profile.hpp"
#include "store/records.hpp"

namespace quorvel::commands {
namespace {

using app::AppState;

// The reply of `execute_query`.
struct ExecuteQueryResult {
  std::vector<std::string> columns{};
  std::vector<std::vector<core::RawJson>> rows{};
  std::optional<std::uint64_t> rows_affected{};  // written as null for a row set
  // The time reported with the result, not the whole command's duration; the look-up of the
  // connection is not part of it.
  std::uint64_t execution_time_ms = 0;
  bool is_select = false;
  bool truncated = false;
  std::optional<std::string> session_time_zone{};
};

// The names on the wire are camelCase and independent of the member names. The two optionals
// differ: a missing `rowsAffected` is still written, as null, while a missing `sessionTimeZone`
// leaves its key out altogether.
constexpr auto record_description(const ExecuteQueryResult*) {
  using R = ExecuteQueryResult;
  return core::describe_record<R>("ExecuteQueryResult", core::field("columns", &R::columns),
                                  core::field("rows", &R::rows), core::field("rowsAffected", &R::rows_affected),
                                  core::field("executionTimeMs", &R::execution_time_ms),
                                  core::field("isSelect", &R::is_select), core::field("truncated", &R::truncated),
                                  core::omit_if_none("sessionTimeZone", &R::session_time_zone));
}

// One progress message on the `execute_query` channel.
struct QueryProgress {
  std::string type = "progress";
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  std::string preview{};
  // `execute_query` does not set this: its progress messages carry the position and the preview,
  // and the rows arrive only in the final reply.
  core::RawJson result{};
};

constexpr auto record_description(const QueryProgress*) {
  using P = QueryProgress;
  return core::describe_record<P>("QueryProgress", core::field("type", &P::type), core::field("current", &P::current),
                                  core::field("total", &P::total), core::field("preview", &P::preview),
                                  core::field("result", &P::result));
}

// Offers a result to the masking session; never changes the result.
void track_result_for_masking(pii::GuardedPiiSession& masking, std::string_view connection_id,
                              const db::QueryResult& result) {
  // The lock is held over both the check and the tracking, so masking cannot be switched off
  // between the two.
  pii::PiiSessionGuard session = pii::lock_pii_session(masking);
  if (!pii::pii_masking_active(*session)) return;
  pii::pii_track_result_values(*session, connection_id, result.columns, result.rows);
}

// Writes the history row, with any password the SQL sets masked, and trims
// the history to the user's limit. Its failures never change the command's
// outcome.
void write_history(store::LocalStore& store, std::string_view connection_id, std::string_view sql, bool success,
                   std::uint64_t duration_ms, std::optional<std::string> error) {
  try {
    // Starts at the fallback so that a profile that cannot be read costs only the user's own
    // limit, not the history row. The inner catch exists for that case alone; the outer one covers
    // the write itself.
    std::uint32_t limit = store::kFallbackHistoryLimit;
    try {
      limit = store::store_get_user_profile(store).settings.query_history_limit;
    } catch (const core::AppError&) {
    }
    // Each run gets a new id, so running the same SQL twice leaves two rows. `executed_at` is the
    // time of writing, which is after the run: a query started at 10:00:00 that takes 5 seconds is
    // stamped about 10:00:05.
    store::record_query_history(store,
                                store::QueryHistoryEntry{.id = core::new_uuid_v4(),
                                                         .connection_id = std::string(connection_id),
                                                         .sql = core::redact_sql_passwords(sql),
                                                         .executed_at = core::now_rfc3339_utc(),
                                                         .duration_ms = duration_ms,
                                                         .success = success,
                                                         .error = std::move(error)},
                                limit);
  } catch (const std::exception& failure) {
    // The failure is logged and swallowed because this is also called while a query error is being
    // handled, and an exception from here would replace that error.
    core::log_line("ai-query", fmt::format("history not written: {}", failure.what()));
  }
}

ExecuteQueryResult execute_query(AppState& state, const std::string& connection_id, const std::string& sql,
                                 const std::optional<std::uint32_t>& timeout_secs,
                                 const std::optional<bool>& skip_history, const std::optional<std::string>& request_id,
                                 const std::optional<db::SessionTimeZone>& session_time_zone,
                                 const app::Channel& on_event, const ai::RequestGuard& request) {
  // Fixed for the whole run, so the history row goes to the store the connection record came from
  // even if the current store changes while the query is running.
  const store::SharedStore store = state.store.current();
  // This look-up and the one for the open connection sit outside the try block below, so a failure
  // in either goes straight to the caller with no history row.
  const store::ConnectionRecord record = store::store_get_connection(*store, connection_id);
  // A timeout sent with the call wins over the saved connection's. With 30 saved, a call sending 5
  // passes 5 on and a call sending none passes 30; either way the value goes through
  // `effective_timeout_secs`.
  const std::uint32_t timeout = db::effective_timeout_secs(timeout_secs.value_or(record.timeout_secs));
  // A steady clock, so an adjustment of the system time during a run cannot distort the logged
  // durations.
  const auto started = std::chrono::steady_clock::now();
  const std::string request_text = request_id.value_or("-");
  // The user's SQL may set a password (CREATE USER ... IDENTIFIED BY ...);
  // it is masked before the text is cut, so no cut leaves half a literal.
  core::log_line("ai-query", fmt::format("start request_id={} timeout={}s sql={}", request_text, timeout,
                                         db::statement_preview_text(core::redact_secrets(sql), 160)));
  // The open connection is found by the same id as the saved record; the time logged next shows
  // how long the steps before the run took.
  const db::SharedLiveConnection connection = db::lookup_live_connection(*state.connections, connection_id);
  core::log_line("ai-query", fmt::format("driver-ready request_id={} ms={}", request_text, db::millis_since(started)));

  // Declared outside the try block because the result is used after it, for the log, masking,
  // history and reply.
  db::SessionRunResult run;
  try {
    // The callback holds `on_event` by reference, which is valid because the run finishes inside
    // this call. Each statement is masked before it is cut to 120, for the same reason as in the
    // log line above. The cancel token comes from the admitted request, which links this run to
    // `cancel_query`.
    db::SessionRunRequest run_request{
        .timeout_secs = timeout,
        .progress =
            [&on_event](std::uint32_t current, std::uint32_t total, std::string_view statement) {
              on_event.send(core::to_json_text(
                  QueryProgress{.current = current,
                                .total = total,
                                .preview = db::statement_preview_text(core::redact_sql_passwords(statement), 120)}));
            },
        .time_zone = session_time_zone,
        .cancel = request.token()};
    run = db::execute_sql_in_session(*connection, sql, run_request);
  } catch (const core::AppError& error) {
    core::log_line("ai-query", fmt::format("error request_id={} ms={} err={}", request_text, db::millis_since(started),
                                           core::app_error_to_string(error)));
    // An absent `skip_history` counts as false, so the failed run is recorded. Its duration is
    // written as 0 because no result exists to take a time from.
    if (!skip_history.value_or(false)) write_history(*store, connection_id, sql, false, 0, error.display());
    // Rethrows the original error, so the caller sees the query's own failure after the logging
    // and history work.
    throw;
  }
  // A reference into `run`, not a copy: the moves in the return statement empty it, so everything
  // that reads the columns or rows has to come before that.
  db::QueryResult& result = run.result;
  core::log_line("ai-query", fmt::format("done request_id={} ms={} exec_ms={} rows={} cols={} is_select={} zone={}",
                                         request_text, db::millis_since(started), result.execution_time_ms,
                                         result.rows.size(), result.columns.size(), result.is_select,
                                         run.session_time_zone.value_or("-")));
  // Has to precede the return, where columns and rows are moved out; after that there would be no
  // values left to track.
  track_result_for_masking(*state.pii_session, connection_id, result);
  if (!skip_history.value_or(false)) {
    // Records the result's own execution time rather than the time since `started`, so the history
    // agrees with the figure in the reply.
    write_history(*store, connection_id, sql, true, result.execution_time_ms, std::nullopt);
  }
  // The potentially large columns and rows are moved rather than copied, while the small fields
  // are read from the same result.
  return ExecuteQueryResult{.columns = std::move(result.columns),
                            .rows = std::move(result.rows),
                            .rows_affected = result.rows_affected,
                            .execution_time_ms = result.execution_time_ms,
                            .is_select = result.is_select,
                            .truncated = result.truncated,
                            .session_time_zone = std::move(run.session_time_zone)};
}

// Finds the run by the request id its caller chose, in the registry `execute_query` is registered
// with. The log line records that a cancel was asked for, not that a query was stopped.
void cancel_query(AppState& state, const std::string& request_id) {
  state.query_requests->cancel_request(request_id);
  core::log_line("ai-query", fmt::format("cancel request_id={}", request_id));
}

}  // namespace

void register_query_commands(app::CommandTable& table) {
  using namespace app::args;
  // Both the registry and the key given at the end matter: `cancel_query` looks in the same
  // `query_requests`, and "requestId" has to match the argument name above. `admitted_request`
  // supplies the guard whose token the run watches, so cancelling by id reaches the running SQL.
  table.add(registered_at_dispatch(
      app::async_command("execute_query", &execute_query, state(), named<std::string>("connectionId"),
                         named<std::string>("sql"), named<std::optional<std::uint32_t>>("timeoutSecs"),
                         named<std::optional<bool>>("skipHistory"), named<std::optional<std::string>>("requestId"),
                         named<std::optional<db::SessionTimeZone>>("sessionTimeZone"), channel("onEvent"),
                         admitted_request()),
      &AppState::query_requests, "requestId"));
  table.add(app::async_signal_command("cancel_query", &cancel_query, state(), named<std::string>("requestId")));
}

}  // namespace quorvel::commands

// The server monitor: overview, sessions, locks, variables, storage and
// metrics of the server behind an open connection, and cancelling or ending
// another session. Every call asks the server afresh over the open
// connection; the engine family is the open connection's.

#include <chrono>

#include "app/command_args.hpp"
#include "commands/command_connection.hpp"
#include "commands/command_table.hpp"
#include "core/runtime.hpp"
#include "db/monitoring/server_locks.hpp"
#include "db/monitoring/server_metrics.hpp"
#include "db/monitoring/server_overview.hpp"
#include "db/monitoring/server_sessions.hpp"
#include "db/monitoring/server_storage.hpp"
#include "db/monitoring/server_variables.hpp"
#include "db/provider/live_connection.hpp"

namespace quorvel::commands {
namespace {

namespace monitoring = db::monitoring;

// The open connection. The monitor refuses SQLite itself, after
// resolution, so a closed SQLite connection gets "Not connected".
db::SharedLiveConnection resolve_monitor_connection(app::AppState& state, const std::string& connection_id) {
  // Only the live handle is kept from the resolved connection; the monitor calls need nothing else
  // from it.
  return resolve_command_connection(state, connection_id).live;
}

monitoring::ServerOverview get_db_server_overview(app::AppState& state, const std::string& connection_id) {
  // The handle stays in a local for the whole call because the gathering function receives only a
  // reference to what it points at. The other monitor commands hold it the same way.
  const db::SharedLiveConnection live = resolve_monitor_connection(state, connection_id);
  return monitoring::gather_server_overview(*live);
}

std::vector<monitoring::ServerSession> list_db_server_sessions(app::AppState& state,
                                                               const monitoring::DbServerListRequest& request) {
  // The connection is resolved from the id inside the request, and the whole request is then
  // passed on, so its remaining list options reach the query unchanged. The lock, variable and
  // storage lists follow the same pattern.
  const db::SharedLiveConnection live = resolve_monitor_connection(state, request.connection_id);
  return monitoring::list_server_sessions(*live, request);
}

std::vector<monitoring::ServerLock> list_db_server_locks(app::AppState& state,
                                                         const monitoring::DbServerListRequest& request) {
  const db::SharedLiveConnection live = resolve_monitor_connection(state, request.connection_id);
  return monitoring::list_server_locks(*live, request);
}

std::vector<monitoring::ServerVariable> list_db_server_variables(app::AppState& state,
                                                                 const monitoring::DbServerListRequest& request) {
  const db::SharedLiveConnection live = resolve_monitor_connection(state, request.connection_id);
  return monitoring::list_server_variables(*live, request);
}

std::vector<monitoring::ServerStorageItem> list_db_server_storage(app::AppState& state,
                                                                  const monitoring::DbServerListRequest& request) {
  const db::SharedLiveConnection live = resolve_monitor_connection(state, request.connection_id);
  return monitoring::list_server_storage(*live, request);
}

std::vector<monitoring::ServerMetric> list_db_server_metrics(app::AppState& state, const std::string& connection_id) {
  // Metrics take a bare connection id, as the overview does, because there are no list options to
  // pass on.
  const db::SharedLiveConnection live = resolve_monitor_connection(state, connection_id);
  return monitoring::list_server_metrics(*live);
}

// The action's statement is stopped on the server when it runs past the
// monitor's 20 seconds.
void run_action(app::AppState& state, const monitoring::DbServerSessionActionRequest& request,
                monitoring::SessionAction action) {
  // Resolved before the timer starts, so the time spent finding the connection does not count
  // against the action's limit.
  const db::SharedLiveConnection live = resolve_monitor_connection(state, request.connection_id);
  // A fresh token for each action: it is shared with no other request, so stopping one action
  // cannot stop another.
  core::CancelToken cancel;
  // The guard needs a name so that it lives until the action has returned. As an unnamed temporary
  // it would be destroyed at the end of this statement, before the action began.
  const auto guard =
      state.app.runtime().cancel_after(cancel, std::chrono::seconds(monitoring::kMonitorTimeoutSecs));
  // `session_id` names the session being acted on, while the statement itself goes over the
  // monitor's own connection. The token passed here is the one the timer was given, which is how
  // the time limit reaches the running statement.
  monitoring::run_session_action(*live, action, request.session_id, cancel);
}

// Differs from ending a session only in the action value; the connection look-up and the time
// limit come from `run_action`, so a change there affects both commands.
void cancel_db_server_query(app::AppState& state, const monitoring::DbServerSessionActionRequest& request) {
  run_action(state, request, monitoring::SessionAction::kCancelQuery);
}

// The same path as cancelling, with the action that ends the session instead of its current query.
void terminate_db_server_session(app::AppState& state, const monitoring::DbServerSessionActionRequest& request) {
  run_action(state, request, monitoring::SessionAction::kTerminate);
}

}  // namespace

void register_monitor_commands(app::CommandTable& table) {
  using app::async_command;
  using app::args::named;
  using app::args::state;
  // These descriptors are shared by the registrations below, so renaming a key here changes it for
  // each command that uses it.
  const auto id = named<std::string>("connectionId");
  const auto list_request = named<monitoring::DbServerListRequest>("request");
  // Uses the same key as the list request but decodes into a different type, one that carries the
  // target session's id. Pairing a handler with the wrong descriptor would hand it the wrong type.
  const auto action_request = named<monitoring::DbServerSessionActionRequest>("request");
  table.add(async_command("get_db_server_overview", &get_db_server_overview, state(), id));
  table.add(async_command("list_db_server_sessions", &list_db_server_sessions, state(), list_request));
  table.add(async_command("list_db_server_locks", &list_db_server_locks, state(), list_request));
  table.add(async_command("list_db_server_variables", &list_db_server_variables, state(), list_request));
  table.add(async_command("list_db_server_storage", &list_db_server_storage, state(), list_request));
  table.add(async_command("list_db_server_metrics", &list_db_server_metrics, state(), id));
  table.add(async_command("cancel_db_server_query", &cancel_db_server_query, state(), action_request));
  table.add(async_command("terminate_db_server_session", &terminate_db_server_session, state(), action_request));
}

}  // namespace quorvel::commands

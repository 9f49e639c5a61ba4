/*
 * Starts, replaces and stops the MCP server held in the manager's running slot, which is read and
 * changed under the manager's mutex. start_mcp_server builds a server and announces its port and
 * token in the endpoint file; refresh_mcp_server and regenerate_mcp_token call it with the mutex
 * held and store the result. Dropping the last shared_ptr to a server destroys its listener, which
 * ends accepting. mcp_client_setup gathers settings, server state and launch texts for the panel.
 */
#include "mcp/manager.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "mcp/install.hpp"
#include "mcp/mcp_files.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

// The running server's port and a copy of its clients, taken under the
// manager's lock.
struct RunningView {
  std::optional<std::uint16_t> port{};
  std::vector<McpClientInfo> clients{};
};

// Copies under the lock so that callers can use the result without it. manager.mutex is taken
// before clients_mutex; code that needs both must keep this order, or two threads could each wait
// for the other.
RunningView view_running(app::McpServerManager& manager, bool with_clients) {
  std::lock_guard lock(manager.mutex);
  RunningView view;
  if (!manager.running) return view;
  view.port = manager.running->port;
  if (with_clients) {
    std::lock_guard clients_lock(manager.running->shared->clients_mutex);
    view.clients = manager.running->shared->clients;
  }
  return view;
}

}  // namespace

std::shared_ptr<RunningMcpServer> start_mcp_server(std::optional<std::string> token, const app::AppHandle& app,
                                                   const std::filesystem::path& data_dir,
                                                   const McpEndpointLimits& limits) {
  // A run that ended without removing mcp.json leaves its token there; taking it up again keeps
  // clients that hold it working.
  if (!token) {
    if (auto left = read_mcp_endpoint_file(data_dir)) token = left->token;
  }
  auto server = std::make_shared<RunningMcpServer>();
  server->token = token ? *token : generate_mcp_token();
  server->shared = std::make_shared<McpServerShared>(app, limits.query);
  try {
    server->listener = std::make_unique<McpListener>(limits);
  } catch (const std::exception& error) {
    throw core::AppError::connection(fmt::format("Could not start the MCP server: {}", error.what()));
  }
  server->port = server->listener->port();
  server->listener->start(server->shared, server->token);
  try {
    // Written last, when the port is known and already accepting, so a reader of the file finds a
    // live server. If writing fails, the exception drops the server, and its listener closes with
    // it.
    write_mcp_endpoint_file(data_dir, Endpoint{.port = server->port, .token = server->token});
  } catch (const std::system_error& error) {
    throw core::AppError::store(fmt::format("Could not write the MCP endpoint: {}", error.code().message()));
  }
  return server;
}

void refresh_mcp_server(const app::AppHandle& app, const McpEndpointLimits& limits) {
  app::AppState* state = app.try_app_state();
  if (state == nullptr) return;
  const std::filesystem::path data_dir = state->data_dir;
  const McpSettings settings = load_mcp_settings(data_dir);
  // Declared before the lock and so destroyed after it: the old server is torn down once the mutex
  // is free again.
  std::shared_ptr<RunningMcpServer> stopped;
  std::lock_guard lock(state->mcp->mutex);
  if (!settings.enabled) {
    stopped = std::move(state->mcp->running);
    remove_mcp_endpoint_file(data_dir);
    return;
  }
  if (state->mcp->running) return;
  state->mcp->running = start_mcp_server(std::nullopt, app, data_dir, limits);
}

void regenerate_mcp_token(const app::AppHandle& app, app::AppState& state, const McpEndpointLimits& limits) {
  std::lock_guard lock(state.mcp->mutex);
  // Released before the new start, so the old listener can give up its port first. If the start
  // throws, the slot stays empty.
  state.mcp->running.reset();
  if (!load_mcp_settings(state.data_dir).enabled) return;
  // The new token is passed explicitly because mcp.json may still hold the old one, which
  // start_mcp_server would take up again if given none.
  state.mcp->running = start_mcp_server(generate_mcp_token(), app, state.data_dir, limits);
}

void close_unshared_mcp_connections(app::AppState& state) {
  // The copied pointer keeps the server alive after the lock is released, even if another call
  // empties the slot meanwhile.
  std::shared_ptr<RunningMcpServer> running;
  {
    std::lock_guard lock(state.mcp->mutex);
    running = state.mcp->running;
  }
  // Listing the shared connections closes the cached ones of every other.
  if (running) running->shared->host.list_assistant_connections();
}

std::string mcp_client_setup(app::AppState& state) {
  const McpSettings settings = load_mcp_settings(state.data_dir);
  const RunningView running = view_running(*state.mcp, false);
  const McpLaunchCommand launch = mcp_bridge_command();
  const std::optional<std::filesystem::path> claude_path = claude_desktop_config_path();
  RunningView clients = view_running(*state.mcp, true);
  std::stable_sort(clients.clients.begin(), clients.clients.end(),
                   [](const McpClientInfo& a, const McpClientInfo& b) { return a.last_seen_ms > b.last_seen_ms; });

  Json status = Json::object();
  status["enabled"] = settings.enabled;
  status["running"] = running.port.has_value();
  status["port"] = running.port ? Json(*running.port) : Json();
  status["connectionIds"] = settings.connection_ids;
  status["command"] = launch.command;
  status["args"] = launch.args;
  status["configSnippet"] = mcp_config_snippet(launch);
  status["cursorLink"] = mcp_cursor_link(launch);
  status["claudeCodeCommand"] = mcp_claude_code_command(launch);
  status["claudeDesktopPath"] = claude_path ? Json(claude_path->string()) : Json();
  Json listed = Json::array();
  for (const auto& client : clients.clients) listed.push_back(Json{{"name", client.name}, {"lastSeenMs", client.last_seen_ms}});
  status["clients"] = std::move(listed);
  return status.dump();
}

void stop_mcp_server_at_exit(app::AppState& state) {
  std::shared_ptr<RunningMcpServer> stopped;
  {
    // Tries the lock instead of waiting, so a start in progress cannot hold up the exit; in that
    // case the server stays in its slot and only the endpoint file is removed.
    std::unique_lock lock(state.mcp->mutex, std::try_to_lock);
    if (lock.owns_lock()) stopped = std::move(state.mcp->running);
  }
  remove_mcp_endpoint_file(state.data_dir);
}

void stop_mcp_server_at_exit_hook(const app::AppHandle& app) {
  if (app::AppState* state = app.try_app_state()) stop_mcp_server_at_exit(*state);
}

void start_mcp_server_at_launch(const app::AppHandle& app) {
  const app::AppState* state = app.try_app_state();
  if (state == nullptr) return;
  // Captures app by copy because the runtime may run this after the function has returned. A
  // failure ends in the log, since on the runtime no caller is left to catch it.
  const auto refresh = [app] {
    try {
      refresh_mcp_server(app);
    } catch (const std::exception& error) {
      core::log_line("mcp", fmt::format("could not start: {}", error.what()));
    }
  };
  // Switched off, as on most starts, the refresh only removes the endpoint
  // file a stopped run left: done here, it starts no thread before the first
  // answer (on a machine whose every core is busy, a thread's first run
  // delays the start by a time slice).
  if (!load_mcp_settings(state->data_dir).enabled) return refresh();
  app.runtime().spawn(refresh);
}

}  // namespace quorvel::mcp

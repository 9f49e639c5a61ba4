#pragma once
// The MCP server of the application: starting and stopping the one running
// server, the launch refresh and exit hook, token renewal and the status
// record the panel shows.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "mcp/http.hpp"

namespace quorvel::mcp {

struct RunningMcpServer {
  std::string token{};
  std::uint16_t port = 0;
  std::shared_ptr<McpServerShared> shared{};
  // Declared last so it stops first.
  std::unique_ptr<McpListener> listener{};
};

// Starts a server with `token` (else the one a left-behind mcp.json holds,
// else a new one) and writes mcp.json. Throws AppError: Connection "Could
// not start the MCP server: …", Store "Could not write the MCP endpoint: …".
std::shared_ptr<RunningMcpServer> start_mcp_server(std::optional<std::string> token, const app::AppHandle& app,
                                                   const std::filesystem::path& data_dir,
                                                   const McpEndpointLimits& limits = {});

// Starts the server when the settings say enabled and none runs; stops it
// and removes mcp.json when disabled. Throws the start's AppError.
void refresh_mcp_server(const app::AppHandle& app, const McpEndpointLimits& limits = {});

// Stops the running server and, when enabled, starts one with a new token.
void regenerate_mcp_token(const app::AppHandle& app, app::AppState& state, const McpEndpointLimits& limits = {});

// Makes the running server close its cached connections of those no
// longer shared or saved; nothing when none runs.
void close_unshared_mcp_connections(app::AppState& state);

// The status record as compact JSON text.
std::string mcp_client_setup(app::AppState& state);

// The exit hook: stops the server unless another task holds the manager,
// and always removes mcp.json.
void stop_mcp_server_at_exit(app::AppState& state);

// stop_mcp_server_at_exit on the managed state, when there is one.
void stop_mcp_server_at_exit_hook(const app::AppHandle& app);

// The launch task: a refresh on the runtime, its failure logged.
void start_mcp_server_at_launch(const app::AppHandle& app);

}  // namespace quorvel::mcp

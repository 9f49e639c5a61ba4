#pragma once
// The JSON-RPC side of the MCP server: what one message is answered with.
// Transport-free; the HTTP endpoint calls it per message and the stdio
// bridge uses its initialize result when the application is away.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "mcp/host.hpp"

namespace quorvel::mcp {

struct McpClientInfo {
  std::string name{};
  std::uint64_t last_seen_ms = 0;
};

// What the accept loop and every connection of one server start share.
struct McpServerShared {
  McpServerShared(app::AppHandle app, const McpQueryLimits& query_limits) : host(app, query_limits) {}
  McpToolHost host;
  std::mutex clients_mutex;  // guards clients, held for one update or copy
  // In the order the names were first seen.
  std::vector<McpClientInfo> clients{};
};

// The reply to `message`, or none for a notification. Blocks while a tool
// runs.
std::optional<core::Json> handle_jsonrpc_message(McpServerShared& shared, const core::Json& message);

core::Json jsonrpc_result_response(const core::Json& id, core::Json result);
core::Json jsonrpc_error_response(const core::Json& id, int code, std::string message);

// The initialize result for the client's `params`.
core::Json mcp_initialize_result(const core::Json& params);

}  // namespace quorvel::mcp

#pragma once
// The seven read-only tools offered to outside assistants: their catalogue
// (what tools/list returns) and their calls. Every refusal or failure is a
// reply with the error flag, never a JSON-RPC error.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "mcp/host.hpp"

namespace quorvel::mcp {

struct ToolReply {
  std::string text{};
  bool is_error = false;
};

// The catalogue in its fixed order, built afresh for each request.
core::Json mcp_tool_definitions();

// Runs tool `name` with `arguments` (a value that is not an object holds no
// arguments). Never throws.
ToolReply call_mcp_tool(McpToolHost& host, std::string_view name, const core::Json& arguments);

}  // namespace quorvel::mcp

#pragma once
// What the tools share: error texts, reply texts, masking of replies and the
// default schema of a connection.

#include <string>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "mcp/host.hpp"
#include "mcp/tools.hpp"

namespace quorvel::mcp {

// Replies of run_query and describe_schema shrink to fit this many bytes.
inline constexpr std::size_t kMaxReplyBytes = 60'000;

inline constexpr std::string_view kReadOnlyToolText =
    "Quorvel's MCP server only runs read-only statements (SELECT, WITH, SHOW, EXPLAIN…). That statement would "
    "change data, so it was not run.";

inline constexpr std::string_view kOneStatementToolText =
    "Quorvel's MCP server runs one statement at a time. That text holds more than one, so it was not run. Send each "
    "statement in its own call.";

// The read-only refusal as the fixed sentence; any other error as its
// display text after redaction.
std::string tool_error_text(const core::AppError& error);

// Compact JSON; "{}" when writing fails.
std::string tool_reply_text(const core::Json& value);

inline ToolReply tool_error(std::string text) { return ToolReply{.text = std::move(text), .is_error = true}; }
inline ToolReply tool_ok(const core::Json& value) { return ToolReply{.text = tool_reply_text(value)}; }

bool connection_masked(const store::ConnectionRecord& record);

// Masks `value` in place when the connection masks personal data.
void pii_mask_json_with_session(McpToolHost& host, const store::ConnectionRecord& record, core::Json& value);

// The schema a tool uses when none is given.
std::string default_schema_for(const store::ConnectionRecord& record);

// The two tools of the query and business memory.
ToolReply run_query_tool(McpToolHost& host, const core::Json& arguments);
ToolReply business_memory_tool(McpToolHost& host, const core::Json& arguments);

}  // namespace quorvel::mcp

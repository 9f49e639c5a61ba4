/*
 * Turns one parsed JSON-RPC message into the reply to send back, or into nothing.
 * handle_jsonrpc_message takes the id, method and params out of the message and picks a branch by
 * the method's exact name; a tool call goes on to call_mcp_tool, and the replies are wrapped by
 * the two jsonrpc_ helpers. The client list in McpServerShared is the state changed here, under
 * its mutex and only by an initialize request. No branch checks that initialize came first, so a
 * ping or a tool call is answered without it.
 */
#include "mcp/protocol.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "core/unicode_text.hpp"
#include "mcp/tools.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

// The front entry is also the fallback for a version the list does not hold, so the order matters
// and not just the set.
constexpr std::array<std::string_view, 3> kProtocolVersions{"2025-06-18", "2025-03-26", "2024-11-05"};

// The tool names in this text are plain words that must match the ones dispatch_tool compares
// with. The last sentence relies on run_statement, which turns tokens back into values before the
// SQL runs.
constexpr std::string_view kInstructions =
    "Quorvel gives read-only access to the user's databases. Call list_connections first, then describe_schema (many "
    "tables at once) or describe_table before writing SQL. Read get_business_memory for what terms like \"sales\" or "
    "\"active customer\" mean here, and follow it. run_query can never change data and returns a limited number of "
    "rows: aggregate in SQL. Some values may appear as tokens such as email_1 or name_2 when the user masks personal "
    "data: use them as they are, including inside SQL string literals.";

// A clock set before 1970 gives a negative count; it becomes 0 here, where a plain cast would wrap
// to a huge time.
std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The name is the key: clients that give the same name share one entry, and a missing, non-string
// or blank name counts as "MCP client".
void record_client(McpServerShared& shared, const Json& params) {
  std::string name = "MCP client";
  if (params.is_object()) {
    if (const Json* info = core::find_member(params, "clientInfo"); info != nullptr && info->is_object()) {
      if (const Json* given = core::find_member(*info, "name"); given != nullptr && given->is_string()) {
        const std::string_view trimmed = core::trim_unicode_white_space(given->get_ref<const std::string&>());
        if (!trimmed.empty()) name = std::string(trimmed);
      }
    }
  }
  const std::uint64_t seen = now_ms();
  std::lock_guard lock(shared.clients_mutex);
  for (auto& client : shared.clients) {
    if (client.name == name) {
      client.last_seen_ms = seen;
      return;
    }
  }
  shared.clients.push_back(McpClientInfo{.name = std::move(name), .last_seen_ms = seen});
}

// A missing tool name is a protocol error, while a tool that fails still gives a normal result
// with isError set, so its text reaches the caller as content.
Json tools_call_result(McpServerShared& shared, const Json& id, const Json& params) {
  const Json* name = params.is_object() ? core::find_member(params, "name") : nullptr;
  // Params that are not an object leave name null and return here, so the lookup of "arguments"
  // below has an object to read.
  if (name == nullptr || !name->is_string()) return jsonrpc_error_response(id, -32602, "tools/call needs a tool name");
  const Json* given = core::find_member(params, "arguments");
  const Json arguments = given != nullptr ? *given : Json::object();
  const ToolReply reply = call_mcp_tool(shared.host, name->get_ref<const std::string&>(), arguments);
  Json content = Json::object();
  content["type"] = "text";
  content["text"] = reply.text;
  Json result = Json::object();
  result["content"] = Json::array({std::move(content)});
  result["isError"] = reply.is_error;
  return jsonrpc_result_response(id, std::move(result));
}

}  // namespace

Json jsonrpc_result_response(const Json& id, Json result) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["result"] = std::move(result);
  return reply;
}

Json jsonrpc_error_response(const Json& id, int code, std::string message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["error"] = std::move(error);
  return reply;
}

Json mcp_initialize_result(const Json& params) {
  // Starts from the fallback and is replaced only on an exact match: "2025-03-26" is given back as
  // asked, while "2023-01-01" is answered with "2025-06-18".
  std::string version(kProtocolVersions.front());
  if (params.is_object()) {
    if (const Json* asked = core::find_member(params, "protocolVersion"); asked != nullptr && asked->is_string()) {
      for (const std::string_view known : kProtocolVersions) {
        if (asked->get_ref<const std::string&>() == known) version = std::string(known);
      }
    }
  }
  Json result = Json::object();
  result["protocolVersion"] = version;
  result["capabilities"] = Json{{"tools", Json{{"listChanged", false}}}};
  Json server = Json::object();
  server["name"] = "quorvel";
  server["title"] = "Quorvel Studio";
  server["version"] = "0.1.16";
  result["serverInfo"] = std::move(server);
  result["instructions"] = kInstructions;
  return result;
}

std::optional<Json> handle_jsonrpc_message(McpServerShared& shared, const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const Json* id_member = core::find_member(message, "id");
  // Without an id there is nothing to answer to, and the method is not even looked at: an
  // initialize sent that way records no client.
  if (id_member == nullptr) return std::nullopt;
  const Json id = *id_member;
  const Json* method_member = core::find_member(message, "method");
  if (method_member == nullptr || !method_member->is_string()) return jsonrpc_error_response(id, -32600, "Invalid request");
  const std::string& method = method_member->get_ref<const std::string&>();
  const Json* params_member = core::find_member(message, "params");
  // Absent params become null, which the is_object checks further on treat like params without
  // members.
  const Json params = params_member != nullptr ? *params_member : Json();

  if (method == "initialize") {
    record_client(shared, params);
    return jsonrpc_result_response(id, mcp_initialize_result(params));
  }
  if (method == "ping") return jsonrpc_result_response(id, Json::object());
  if (method == "tools/list") return jsonrpc_result_response(id, Json{{"tools", mcp_tool_definitions()}});
  if (method == "tools/call") return tools_call_result(shared, id, params);
  // Only tools are announced as a capability, but a client that asks for prompts or resources
  // anyway gets an empty list and not "Method not found".
  if (method == "prompts/list") return jsonrpc_result_response(id, Json{{"prompts", Json::array()}});
  if (method == "resources/list") return jsonrpc_result_response(id, Json{{"resources", Json::array()}});
  return jsonrpc_error_response(id, -32601, fmt::format("Method not found: {}", method));
}

}  // namespace quorvel::mcp

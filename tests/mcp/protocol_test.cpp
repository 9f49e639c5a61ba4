/*
 * Feeds single JSON-RPC messages to the protocol handler, without a network in between, and
 * compares the replies as exact text, key order included. It covers which messages get a reply,
 * how errors are split between protocol errors and tool results, how the version is settled, and
 * what the tool list contains. The handler gets a shared server state, where initialize requests
 * leave the client names that one test reads back.
 */
#include "mcp/protocol.hpp"

#include <gtest/gtest.h>

#include "mcp/tools.hpp"
#include "support/command_harness.hpp"
#include "support/file_text.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

class McpProtocol : public ::testing::Test {
 protected:
  // Parses the text first, so a message has to be valid JSON; malformed text is not what these
  // tests are about.
  std::optional<Json> answer(std::string_view message) { return handle_jsonrpc_message(shared, core::parse_json(message)); }
  testing::CommandHarness harness;
  // Built from the harness, so it must stay declared after it: members are initialised in the
  // order of their declaration.
  McpServerShared shared{harness.state().app, McpQueryLimits{}};
};

TEST_F(McpProtocol, AnswersEachMessageAsTheProtocolSays) {
  // A message without an "id" gets no reply, even when its method is unknown, but an "id" of null
  // counts as present and is answered. The id is echoed as it came, an object included. Names are
  // case-sensitive. A tools/call without a usable name is a protocol error, -32602, whereas an
  // unknown tool name gives a normal result with "isError" set.
  const struct {
    const char* message;
    const char* reply;  // null: no reply
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"ping"})", nullptr},
      {R"({"method":"nothing"})", nullptr},
      {R"(5)", nullptr},
      {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":1,"method":5})", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"id":"a","method":"Tools/List"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found: Tools/List"}})"},
      {R"({"id":2,"method":"prompts/list"})", R"({"jsonrpc":"2.0","id":2,"result":{"prompts":[]}})"},
      {R"({"id":3,"method":"resources/list"})", R"({"jsonrpc":"2.0","id":3,"result":{"resources":[]}})"},
      {R"({"id":4,"method":"tools/call","params":{"name":3}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"tools/call needs a tool name"}})"},
      {R"({"id":{"k":1},"method":"tools/call","params":{"name":"List_Tables"}})",
       R"({"jsonrpc":"2.0","id":{"k":1},"result":{"content":[{"type":"text","text":"Unknown tool: List_Tables"}],"isError":true}})"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.message);
    const std::optional<Json> reply = answer(entry.message);
    if (entry.reply == nullptr) {
      EXPECT_FALSE(reply.has_value());
    } else {
      // Stops the test here, as reading an empty optional on the next line would be undefined
      // behaviour.
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->dump(), entry.reply);
    }
  }
}

TEST_F(McpProtocol, InitializeNegotiatesTheVersionAndRecordsTheClient) {
  // A version the server knows is echoed back. An unknown one, a number in place of a string and
  // missing parameters all get 2025-06-18, so the client is offered a version and not an error.
  const struct {
    const char* params;
    const char* version;
  } cases[] = {{R"({"protocolVersion":"2024-11-05","clientInfo":{"name":"Claude Desktop"}})", "2024-11-05"},
               {R"({"protocolVersion":"2026-01-01","clientInfo":{"name":"Claude Desktop"}})", "2025-06-18"},
               {R"({"protocolVersion":20250618,"clientInfo":{"name":"   "}})", "2025-06-18"},
               {"null", "2025-06-18"}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.params);
    // The parameters are spliced in as raw JSON, so the text "null" becomes a JSON null and not a
    // string.
    const auto reply = answer(std::string(R"({"id":1,"method":"initialize","params":)") + entry.params + "}");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->at("result").at("protocolVersion"), entry.version);
  }
  const Json result = mcp_initialize_result(Json());
  EXPECT_EQ(result.at("capabilities").dump(), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(result.at("serverInfo").dump(), R"({"name":"quorvel","title":"Quorvel Studio","version":"0.1.16"})");
  // Only the length of the instructions is pinned, in bytes: an edit that changes it must update
  // this number.
  EXPECT_EQ(result.at("instructions").get<std::string>().size(), 507u);
  // A notification records nobody; equal names share one entry.
  answer(R"({"method":"initialize","params":{"clientInfo":{"name":"Silent"}}})");
  // The client list is shared state with its own mutex, so the test takes the lock before reading
  // it.
  std::lock_guard lock(shared.clients_mutex);
  // The four requests above leave two entries: both "Claude Desktop" calls share one, while the
  // blank name and the null parameters both fall back to "MCP client". "Silent" came without an id
  // and is missing.
  ASSERT_EQ(shared.clients.size(), 2u);
  EXPECT_EQ(shared.clients[0].name, "Claude Desktop");
  EXPECT_EQ(shared.clients[1].name, "MCP client");
}

TEST_F(McpProtocol, ListsTheSevenToolsInCatalogueOrder) {
  const auto reply = answer(R"({"id":1,"method":"tools/list"})");
  ASSERT_TRUE(reply.has_value());
  const Json& tools = reply->at("result").at("tools");
  std::vector<std::string> names;
  for (const auto& tool : tools) {
    names.push_back(tool.at("name"));
    // The title is repeated inside the annotations, so it is taken from the tool itself; the four
    // hints must be the same for each tool in the list.
    EXPECT_EQ(tool.at("annotations").dump(),
              R"({"title":)" + tool.at("title").dump() +
                  R"(,"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})");
  }
  // The reviewed catalogue, written identically for every request.
  EXPECT_EQ(reply->at("result").dump(), core::parse_json(testing::read_file_text(QUORVEL_MCP_GOLDEN_TOOLS)).dump());
  EXPECT_EQ(names, (std::vector<std::string>{"list_connections", "list_schemas", "list_tables", "describe_schema",
                                             "describe_table", "get_business_memory", "run_query"}));
  // The tools are picked by position, which the check of the names just above has tied to the
  // catalogue order. A tool without parameters still writes an empty "properties" and "required".
  EXPECT_EQ(tools[0].at("inputSchema").dump(),
            R"({"type":"object","properties":{},"required":[],"additionalProperties":false})");
  EXPECT_EQ(tools[4].at("inputSchema").dump(),
            R"({"type":"object","properties":{"connection":{"type":"string","description":"Name (or id) of a connection from list_connections."},"table":{"type":"string","description":"Table name."},"schema":{"type":"string","description":"Schema name. Optional: the connection's default schema is used when omitted."}},"required":["connection","table"],"additionalProperties":false})");
  // Index 6 is run_query. Its limits belong to the published schema, so a change to the allowed
  // range of 1 to 1000 rows or to the default of 200 shows up here.
  EXPECT_EQ(tools[6].at("inputSchema").at("properties").at("max_rows").dump(),
            R"({"type":"integer","minimum":1,"maximum":1000,"description":"Row limit, 200 by default."})");
  // Asking again must give the same bytes, so the first request may not leave anything behind that
  // alters the list.
  EXPECT_EQ(reply->dump(), answer(R"({"id":1,"method":"tools/list"})")->dump());
}

}  // namespace
}  // namespace quorvel::mcp

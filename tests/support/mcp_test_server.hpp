#pragma once
// An application state in the test process with the MCP server running over
// it: saved connections (password in a vault of the test's own), the
// settings that share them, and HTTP exchanges with the loopback endpoint.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/connection/connection_input.hpp"
#include "mcp/http.hpp"
#include "platform/credential_store.hpp"
#include "support/command_harness.hpp"
#include "support/db_servers.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::testing {

struct HttpExchange {
  int status = 0;  // 0: closed without an answer
  std::string head{};
  std::string body{};
};

// Sends `request` as it is to 127.0.0.1:`port` and reads until the server
// closes (at most `wait`).
HttpExchange raw_http_exchange(std::uint16_t port, std::string_view request,
                               std::chrono::milliseconds wait = std::chrono::seconds(20));

// A POST of `body` to /mcp with the right host and `token`.
std::string mcp_post_request(std::uint16_t port, std::string_view token, std::string_view body);

// A connection to the test server `db_server` named `name`, as the panel
// would save it (its other settings the defaults).
db::ConnectionInput test_server_input(const TestDbServer& db_server, std::string name);

class McpTestServer {
 public:
  McpTestServer();
  ~McpTestServer();

  // Saves the connection (its project made here) with `password` in the
  // vault; returns its id.
  std::string save_connection(db::ConnectionInput input, const std::string& password = "");
  // Shares `ids` and turns the server on (through the panel's commands).
  void share(const std::vector<std::string>& ids);
  // Restarts the server with shortened limits.
  void restart(const mcp::McpEndpointLimits& limits);

  std::uint16_t port();
  std::string token();
  // One JSON-RPC message through the endpoint; the parsed reply.
  core::Json rpc(std::string_view method, const core::Json& params);
  struct ToolAnswer {
    std::string text{};
    bool is_error = false;
    core::Json json() const { return core::parse_json(text); }
  };
  ToolAnswer tool(std::string_view name, const core::Json& arguments);

 private:
  // Declared before the harness, whose vault uses them until it goes.
  TempDir keys_;
  platform::FileCredentialStore credentials_{keys_.path()};

 public:
  CommandHarness harness;

 private:
  std::string project_id_{};
  // rpc and tool are called from several threads of one test at once.
  std::atomic<int> next_id_ = 1;
};

}  // namespace quorvel::testing

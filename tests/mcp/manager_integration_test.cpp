// The manager's states through the panel's commands, the launch refresh and
// the exit hook.

#include "mcp/manager.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "mcp/mcp_files.hpp"
#include "support/file_text.hpp"
#include "support/mcp_test_server.hpp"
#include "support/process_threads.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

// Looks at the manager from two sides: the endpoint file on disk and the answer of the status
// command. The tests change state through commands or the launch and exit functions and then check
// that both sides agree. GoogleTest builds a new fixture for each test, so no setting or endpoint
// carries over from one to the next.
class McpManager : public ::testing::Test {
 protected:
  // Empty when there is no file and also when its content is not acceptable, so a test that needs
  // an endpoint calls value(), which throws if there is none.
  std::optional<Endpoint> endpoint() { return read_mcp_endpoint_file(folder()); }
  const std::filesystem::path& folder() { return server.harness.folder(); }
  Json status() { return server.harness.ok("mcp_status", "{}"); }
  testing::McpTestServer server;
};

TEST_F(McpManager, StartsStoppedAndTheLaunchRefreshRemovesALeftEndpoint) {
  const Json initial = status();
  EXPECT_FALSE(initial.at("enabled"));
  EXPECT_FALSE(initial.at("running"));
  EXPECT_TRUE(initial.at("port").is_null());
  EXPECT_EQ(initial.at("connectionIds"), Json::array());
  EXPECT_EQ(initial.at("clients"), Json::array());
  EXPECT_EQ(initial.at("args"), Json::array({"--mcp-bridge"}));
  std::vector<std::string> keys;
  // The keys are collected in the order they are written and compared as a list, so moving a key
  // fails here just as adding or dropping one does.
  for (const auto& [key, value] : initial.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "running", "port", "connectionIds", "command", "args",
                                            "configSnippet", "cursorLink", "claudeCodeCommand", "claudeDesktopPath",
                                            "clients"}));
  // Sharing is still off at this point, so the refresh has nothing to start and only the stale
  // file to clear away.
  write_mcp_endpoint_file(folder(), Endpoint{.port = 1, .token = "old"});
  refresh_mcp_server(server.harness.state().app);
  EXPECT_FALSE(endpoint().has_value());
}

// Switched off, as on most starts, the launch removes the endpoint a stopped
// run left before it returns, and starts no thread before the first answer.
TEST_F(McpManager, SwitchedOffTheLaunchRemovesALeftEndpointWithoutAThread) {
  write_mcp_endpoint_file(folder(), Endpoint{.port = 1, .token = "old"});
  // Counted after the fixture has set up its own application, so only a thread added by the launch
  // call can change the number.
  const std::ptrdiff_t threads = testing::threads_of_this_process();
  start_mcp_server_at_launch(server.harness.state().app);
  EXPECT_FALSE(endpoint().has_value());
  EXPECT_EQ(testing::threads_of_this_process(), threads);
}

TEST_F(McpManager, EnablingTwiceKeepsTheServerAndDisablingRemovesTheEndpoint) {
  const Json first = server.harness.ok("mcp_set_enabled", R"({"enabled":true})");
  EXPECT_TRUE(first.at("running"));
  const Endpoint running = endpoint().value();
  // The reply and the file must name the same port, since one is shown in the panel and the other
  // is read from disk.
  EXPECT_EQ(first.at("port"), running.port);
  struct stat info{};
  ASSERT_EQ(::stat((folder() / kEndpointFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // Enabling again must leave the running server alone. The whole endpoint is compared, so a
  // restart that changed either the port or the token would be caught.
  server.harness.ok("mcp_set_enabled", R"({"enabled":true})");
  EXPECT_EQ(endpoint(), running);

  const Json off = server.harness.ok("mcp_set_enabled", R"({"enabled":false})");
  EXPECT_FALSE(off.at("running"));
  EXPECT_FALSE(endpoint().has_value());
  server.harness.ok("mcp_set_enabled", R"({"enabled":true})");
  // Disabling removed the file and the old token with it, so the next start has nothing to reuse
  // and makes a new one. A file that is still there is the opposite case, tested further down.
  EXPECT_NE(endpoint().value().token, running.token);
}

TEST_F(McpManager, RegeneratingWhileDisabledTouchesNothing) {
  // The made-up endpoint is a marker: regenerating while the server is off must not rewrite it,
  // delete it or start anything.
  write_mcp_endpoint_file(folder(), Endpoint{.port = 9, .token = "left"});
  const Json after = server.harness.ok("mcp_regenerate_token", "{}");
  EXPECT_FALSE(after.at("running"));
  EXPECT_EQ(endpoint(), (Endpoint{.port = 9, .token = "left"}));
}

TEST_F(McpManager, ATokenLeftByAnEndedProcessIsReused) {
  // Sixty-four "c" characters have the same form as a generated token. Starting the server keeps
  // this token but must write the port it really listens on, so the 9 has to go.
  write_mcp_endpoint_file(folder(), Endpoint{.port = 9, .token = std::string(64, 'c')});
  server.harness.ok("mcp_set_enabled", R"({"enabled":true})");
  EXPECT_EQ(endpoint().value().token, std::string(64, 'c'));
  EXPECT_NE(endpoint().value().port, 9);
}

TEST_F(McpManager, TakesAnotherPortWhenThePreferredOneIsTaken) {
  // Binding to port 0 lets the system pick a free port, and getsockname then tells which one it
  // was. The socket stays open until the checks are done, so the manager cannot get that port.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  // The address holds the port in network byte order; it has to be converted before it can serve
  // as a preferred port.
  const std::uint16_t taken = ntohs(address.sin_port);
  server.harness.ok("mcp_set_enabled", R"({"enabled":true})");
  server.restart(McpEndpointLimits{.preferred_port = taken});
  EXPECT_NE(endpoint().value().port, taken);
  // The status must report the port in use and not the preferred one.
  EXPECT_EQ(status().at("port"), endpoint().value().port);
  ::close(holder);
}

TEST_F(McpManager, StatusListsClientsMostRecentFirstAndTheExitHookRemovesTheEndpoint) {
  server.share({});
  server.rpc("initialize", Json{{"clientInfo", Json{{"name", "First"}}}});
  server.rpc("initialize", Json{{"clientInfo", Json{{"name", "Second"}}}});
  const Json clients = status().at("clients");
  ASSERT_EQ(clients.size(), 2u);
  // Both calls can fall within the same millisecond, so equal times are allowed and the names are
  // compared as a set. Expecting "Second" first would fail now and then.
  EXPECT_GE(clients[0].at("lastSeenMs").get<std::uint64_t>(), clients[1].at("lastSeenMs").get<std::uint64_t>());
  EXPECT_EQ((std::set<std::string>{clients[0].at("name"), clients[1].at("name")}),
            (std::set<std::string>{"First", "Second"}));
  stop_mcp_server_at_exit(server.harness.state());
  EXPECT_FALSE(endpoint().has_value());
  // The status command still answers after the exit hook and must by then report a stopped server.
  EXPECT_FALSE(status().at("running"));
}

TEST_F(McpManager, SharingSavesTheIdsUnchanged) {
  // The repeated "b" and the unsorted order must survive in the reply as well as in the saved
  // file: nothing is sorted or merged on the way.
  const Json after = server.harness.ok("mcp_set_connections", R"({"connectionIds":["b","a","b"]})");
  EXPECT_EQ(after.at("connectionIds"), Json::array({"b", "a", "b"}));
  EXPECT_EQ(load_mcp_settings(folder()).connection_ids, (std::vector<std::string>{"b", "a", "b"}));
}

}  // namespace
}  // namespace quorvel::mcp

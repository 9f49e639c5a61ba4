// `quorvel --mcp-bridge` as a child process over stdin and stdout: forwarding
// to a running server, the answers it gives by itself when the application
// is away, and the application it starts when the server is enabled.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "mcp/http.hpp"
#include "mcp/mcp_files.hpp"
#include "support/file_text.hpp"
#include "support/mcp_test_server.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

// The bridge gives this text in three places: as a tool's description, as a tool call's result and
// as an error message. The tests compare it whole, so a change of wording must be made here too.
constexpr std::string_view kNotRunning =
    "Quorvel is not running, or its MCP server is turned off. Ask the user to open Quorvel and turn on Settings → "
    "Assistants (MCP).";

// Sends one line and takes the next line as its reply, so it suits only messages that are
// answered: after a notification it would wait the full 60 seconds. A missing reply is recorded
// with ADD_FAILURE because the ASSERT macros cannot be used in a function that returns a value.
Json exchange(testing::QuorvelProcess& bridge, const std::string& line) {
  bridge.send_line(line);
  const std::optional<std::string> reply = bridge.read_line(std::chrono::seconds(60));
  if (!reply) {
    ADD_FAILURE() << "no reply to " << line;
    return Json();
  }
  return core::parse_json(*reply);
}

TEST(McpBridge, ForwardsToTheRunningServer) {
  testing::McpTestServer server;
  server.share({});
  // Set before the bridge starts, because a child process gets its environment at that moment.
  const testing::ScopedEnv folder("QUORVEL_MCP_DIR", server.harness.folder().c_str());
  const testing::TempDir root;
  testing::QuorvelProcess bridge(root.path(), {"--mcp-bridge"});
  // Blank lines must go unanswered. A reply to either would be read as the answer to the "{" below
  // and fail that comparison.
  bridge.send_line("");
  bridge.send_line("   ");
  EXPECT_EQ(exchange(bridge, "{").dump(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  const Json initialized = exchange(
      bridge, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","clientInfo":{"name":"Bridge test"}}})");
  EXPECT_EQ(initialized.at("result").at("protocolVersion"), "2024-11-05");
  // A notification has no id and gets no reply; the ping after it would show a stray one.
  bridge.send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(exchange(bridge, R"({"jsonrpc":"2.0","id":2,"method":"ping"})").dump(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  const Json listed = exchange(bridge, R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  EXPECT_EQ(listed.at("result").at("tools").size(), 7u);
  // The name was sent through the bridge in initialize, so finding it in the server's own status
  // shows that the message was forwarded and not answered locally.
  const Json clients = server.harness.ok("mcp_status", "{}").at("clients");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].at("name"), "Bridge test");
  EXPECT_EQ(bridge.finish(), 0);
}

// A line that is not UTF-8, or longer than the endpoint takes a body, is
// answered as the endpoint answers such a body, and the lines after it are
// still read.
TEST(McpBridge, AnswersABadLineAndReadsOn) {
  testing::McpTestServer server;
  server.share({});
  const testing::ScopedEnv folder("QUORVEL_MCP_DIR", server.harness.folder().c_str());
  const testing::TempDir root;
  testing::QuorvelProcess bridge(root.path(), {"--mcp-bridge"});
  // The x's alone fill the limit, so the JSON around them takes the line past it.
  const std::string long_line = R"({"id":1,"method":"ping","params":{"x":")" + std::string(kMaxBodyBytes, 'x') + R"("}})";
  const struct {
    const char* name;
    std::string line;
    const char* reply;
  } cases[] = {
      {"not UTF-8", "{\"id\":1,\"method\":\"\xff\"}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"longer than a body", long_line,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: a message holds at most 1048576 bytes"}})"},
  };
  // The pings use ids 11 and 12, apart from the 1 in the bad lines. The error replies carry a null
  // id, even though the bad lines name one.
  int id = 10;
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(exchange(bridge, entry.line).dump(), entry.reply);
    const std::string ping = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":"ping"})";
    EXPECT_EQ(exchange(bridge, ping).dump(), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})");
  }
  EXPECT_EQ(bridge.finish(), 0);
}

TEST(McpBridge, AStaleTokenGetsTheTokenText) {
  testing::McpTestServer server;
  server.share({});
  const testing::TempDir stale;
  // The file gives the running server's real port with a made-up token, so the bridge reaches the
  // server but is turned away. The advice then differs from the text for a server that is not
  // running.
  write_mcp_endpoint_file(stale.path(), Endpoint{.port = server.port(), .token = std::string(64, '0')});
  const testing::ScopedEnv folder("QUORVEL_MCP_DIR", stale.path().c_str());
  const testing::TempDir root;
  testing::QuorvelProcess bridge(root.path(), {"--mcp-bridge"});
  EXPECT_EQ(exchange(bridge, R"({"id":1,"method":"tools/call","params":{"name":"list_connections"}})").at("result").at("content").at(0).at("text"),
            "Quorvel rejected the bridge's token. Restart Quorvel, or turn the MCP server off and on again.");
  EXPECT_EQ(bridge.finish(), 0);
}

TEST(McpBridge, AnswersByItselfWhenTheServerIsOff) {
  // An empty folder holds no endpoint file, so the bridge has no server to forward to.
  const testing::TempDir empty;
  const testing::ScopedEnv folder("QUORVEL_MCP_DIR", empty.path().c_str());
  const testing::TempDir root;
  testing::QuorvelProcess bridge(root.path(), {"--mcp-bridge"});
  // The bridge answers with the protocol version the client asked for, so the session can start
  // without the application.
  const Json initialized = exchange(bridge, R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
  EXPECT_EQ(initialized.at("result").at("protocolVersion"), "2025-03-26");
  EXPECT_EQ(initialized.at("result").at("serverInfo").at("name"), "quorvel");
  const Json listed = exchange(bridge, R"({"id":2,"method":"tools/list"})");
  // A single placeholder tool carries the explanation in its description. Dumping the text through
  // Json adds the quotes and escapes, and comparing whole dumps also fixes the order of the
  // members.
  EXPECT_EQ(listed.at("result").dump(),
            R"({"tools":[{"name":"quorvel_is_not_available","description":)" + Json(kNotRunning).dump() +
                R"(,"inputSchema":{"type":"object","properties":{},"additionalProperties":false}}]})");
  // A tool call fails inside a normal result marked isError, while another method, such as
  // resources/list below, gets a JSON-RPC error with the same text. Ping still succeeds.
  const Json called = exchange(bridge, R"({"id":3,"method":"tools/call","params":{"name":"run_query"}})");
  EXPECT_EQ(called.at("result").at("isError"), true);
  EXPECT_EQ(called.at("result").at("content").at(0).at("text"), kNotRunning);
  EXPECT_EQ(exchange(bridge, R"({"id":4,"method":"ping"})").at("result"), Json::object());
  const Json other = exchange(bridge, R"({"id":5,"method":"resources/list"})");
  EXPECT_EQ(other.at("error").dump(), R"({"code":-32603,"message":)" + Json(kNotRunning).dump() + "}");
  EXPECT_EQ(bridge.finish(), 0);
  // No settings enable the server in this root, so the bridge must not have started the
  // application, whose socket would be here.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "data" / "com.tamberworks.quorvel" / ".instance.sock"));
}

// The pid of the quorvel process (not `other`) whose environment names
// `data_home`, found in /proc; none when there is no such process.
std::optional<pid_t> started_app(const std::filesystem::path& data_home, pid_t other) {
  // Entries in /proc/<pid>/environ end with a NUL byte. Searching for the marker with that byte
  // matches the whole value, not a longer path that begins the same way.
  const std::string marker = "XDG_DATA_HOME=" + data_home.string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Other entries of /proc, such as "self" or "meminfo", are not processes and would make stoi
    // throw.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == other) continue;
    // A process may end during the scan or belong to another user. With an error code the link
    // then reads as an empty path, which matches nothing, instead of throwing.
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) !=
        std::filesystem::weakly_canonical(testing::quorvel_binary())) {
      continue;
    }
    const std::string environment = testing::read_file_text(entry.path() / "environ");
    if (environment.find(marker + '\0') != std::string::npos) return pid;
  }
  return std::nullopt;
}

// The stat line reads like "812 (quorvel) S 1 ...". The name in brackets may itself hold spaces or
// brackets, so the last ")" is the one to trust, and the state letter stands two characters after
// it. Z marks a zombie: it has ended but was not reaped, so it counts as not running.
bool running(pid_t pid) {
  const std::string stat = testing::read_file_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t state = stat.rfind(')');
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

TEST(McpBridge, StartsTheApplicationOnceWhichOutlivesTheBridgeUntilSigterm) {
  const testing::ScopedEnv no_folder("QUORVEL_MCP_DIR", nullptr);
  const testing::TempDir root;
  const std::filesystem::path data_dir = root.path() / "data" / "com.tamberworks.quorvel";
  // Saved before the bridge starts: this setting is what lets it start the application instead of
  // answering by itself.
  save_mcp_settings(data_dir, McpSettings{.enabled = true});
  testing::QuorvelProcess bridge(root.path(), {"--mcp-bridge"});
  bridge.send_line(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"Outside"}}})");
  ASSERT_TRUE(bridge.read_line(std::chrono::seconds(60)).has_value());
  const Json listed = exchange(bridge, R"({"id":2,"method":"tools/list"})");
  // Seven tools is the real server's list; the bridge alone would give one placeholder.
  EXPECT_EQ(listed.at("result").at("tools").size(), 7u) << listed.dump();
  const pid_t bridge_pid = bridge.pid();
  EXPECT_EQ(bridge.finish(), 0);

  // The bridge has exited by now, so finding the process shows that the application outlives it.
  const std::optional<pid_t> app = started_app(root.path() / "data", bridge_pid);
  ASSERT_TRUE(app.has_value());
  EXPECT_TRUE(read_mcp_endpoint_file(data_dir).has_value());
  ASSERT_EQ(::kill(*app, SIGTERM), 0);
  // The shell is not our child: wait until it has ended (gone, or a zombie
  // that no init reaps).
  for (int i = 0; i < 400 && running(*app); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(running(*app));
  // An orderly end removes the endpoint file, so a later bridge does not find the address of a
  // server that is gone.
  EXPECT_FALSE(read_mcp_endpoint_file(data_dir).has_value());
}

}  // namespace
}  // namespace quorvel::mcp

/*
 * Drives an MCP server inside the test process through real loopback sockets. The constructor
 * prepares a vault, a workspace and a project; connections are then saved into that project and
 * shared. From there a tool call becomes a JSON-RPC message, then an HTTP request, and the reply
 * is unwrapped in the reverse order. Port and token come from the endpoint file in the harness
 * folder, so the server has to be on before the first message.
 */
#include "support/mcp_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mcp/manager.hpp"
#include "mcp/mcp_files.hpp"
#include "store/records.hpp"
#include "store/local_store.hpp"
#include "store/writes.hpp"

namespace quorvel::testing {

// The status stays 0 when there is no socket, no connection or no complete response head, so
// callers check it instead of catching an error.
HttpExchange raw_http_exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds wait) {
  HttpExchange exchange;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return exchange;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The wait is split into whole seconds and the rest in microseconds: 1500 ms gives 1 s and
  // 500000 us.
  const timeval timeout{.tv_sec = static_cast<time_t>(wait.count() / 1000),
                        .tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return exchange;
  }
  for (std::size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would end
    // the whole test process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A server may answer before it has taken the whole request, so a failed send still goes on to
    // read.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t head_end = answer.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters with the status at offset 9, so a shorter answer has no status
  // to parse.
  if (answer.size() < 12 || head_end == std::string::npos) return exchange;
  exchange.status = std::stoi(answer.substr(9, 3));
  exchange.head = answer.substr(0, head_end);
  exchange.body = answer.substr(head_end + 4);
  return exchange;
}

// Content-Length counts bytes, as size() does: the body {} gives 2.
std::string mcp_post_request(std::uint16_t port, std::string_view token, std::string_view body) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " +
         std::string(token) + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

McpTestServer::McpTestServer() {
  harness.state().vault = std::make_shared<vault::Vault>(credentials_);
  harness.state().vault->set_location(harness.folder() / "guest");
  store::LocalStore& store = *harness.state().store.current();
  const store::WorkspaceRecord workspace = store::store_upsert_workspace(store, store::WorkspaceInput{.name = "W"});
  project_id_ = store::store_upsert_project(store, store::ProjectInput{.workspace_id = workspace.id, .name = "P"}).id;
}

// This runs before the members are destroyed, while the state that the server works on still
// exists.
McpTestServer::~McpTestServer() { mcp::stop_mcp_server_at_exit(harness.state()); }

db::ConnectionInput test_server_input(const TestDbServer& db_server, std::string name) {
  const db::ConnectionTarget& target = db_server.record;
  return db::ConnectionInput{.name = std::move(name),
                             .db_type = target.db_type,
                             .host = target.host,
                             .port = target.port,
                             .username = target.username,
                             .database = target.database};
}

// The record is stored first because its id is the key under which the vault keeps the password.
// Any project id in the input is replaced.
std::string McpTestServer::save_connection(db::ConnectionInput input, const std::string& password) {
  input.project_id = project_id_;
  const store::ConnectionRecord record = store::store_upsert_connection(*harness.state().store.current(), input);
  harness.state().vault->set(record.id, password);
  return record.id;
}

void McpTestServer::share(const std::vector<std::string>& ids) {
  harness.ok("mcp_set_connections", core::Json{{"connectionIds", ids}}.dump());
  harness.ok("mcp_set_enabled", R"({"enabled":true})");
}

void McpTestServer::restart(const mcp::McpEndpointLimits& limits) {
  app::AppState& state = harness.state();
  std::lock_guard lock(state.mcp->mutex);
  // The old server is released before the new one is made; a plain assignment would start the new
  // one while the old one still ran. The lock covers both steps.
  state.mcp->running.reset();
  state.mcp->running = mcp::start_mcp_server(std::nullopt, state.app, state.data_dir, limits);
}

// The file is read again on each call, so a changed port or token is picked up.
std::uint16_t McpTestServer::port() { return mcp::read_mcp_endpoint_file(harness.folder()).value().port; }
std::string McpTestServer::token() { return mcp::read_mcp_endpoint_file(harness.folder()).value().token; }

core::Json McpTestServer::rpc(std::string_view method, const core::Json& params) {
  core::Json message = core::Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = next_id_++;
  message["method"] = method;
  message["params"] = params;
  const HttpExchange exchange = raw_http_exchange(port(), mcp_post_request(port(), token(), message.dump()));
  EXPECT_EQ(exchange.status, 200) << exchange.head;
  return exchange.body.empty() ? core::Json() : core::parse_json(exchange.body);
}

// A tool's own failure is reported by isError within a normal result, so it is returned to the
// test and not treated as a failed exchange.
McpTestServer::ToolAnswer McpTestServer::tool(std::string_view name, const core::Json& arguments) {
  const core::Json reply = rpc("tools/call", core::Json{{"name", name}, {"arguments", arguments}});
  const core::Json& result = reply.at("result");
  return ToolAnswer{.text = result.at("content").at(0).at("text").get<std::string>(),
                    .is_error = result.at("isError").get<bool>()};
}

}  // namespace quorvel::testing

// The loopback endpoint over real sockets: the statuses of every check, the
// size limits, the read deadline, the in-flight limit and the listener's
// address.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "mcp/http.hpp"
#include "support/mcp_test_server.hpp"

namespace quorvel::mcp {
namespace {

using testing::HttpExchange;
using testing::raw_http_exchange;

std::string request(std::string_view method, std::string_view path, const std::vector<std::string>& headers,
                    std::string_view body) {
  std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
  for (const auto& header : headers) text += header + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return text + std::string(body);
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

class McpEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    server.share({});
    port = server.port();
    token = server.token();
    host = "Host: 127.0.0.1:" + std::to_string(port);
    bearer = "Authorization: Bearer " + token;
  }
  HttpExchange send(const std::string& text) { return raw_http_exchange(port, text); }

  testing::McpTestServer server;
  std::uint16_t port = 0;
  std::string token, host, bearer;
};

TEST_F(McpEndpoint, AnswersEachCheckWithItsStatus) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string p = std::to_string(port);
  const struct {
    const char* name;
    std::string text;
    int status;
  } cases[] = {
      {"served", request("POST", "/mcp", {host, bearer}, ping), 200},
      {"host in capitals", request("POST", "/mcp", {"Host: LOCALHOST:" + p, bearer}, ping), 200},
      {"tabs around the host", request("POST", "/mcp", {"Host:\t127.0.0.1:" + p + "\t", bearer}, ping), 200},
      {"vertical tab in the request line", request("POST\v/mcp", "", {host, bearer}, ping), 200},
      {"wrong host", request("POST", "/mcp", {"Host: example.com:" + p, bearer}, ping), 403},
      {"missing host", request("POST", "/mcp", {bearer}, ping), 403},
      {"portless host", request("POST", "/mcp", {"Host: localhost", bearer}, ping), 403},
      {"IPv6 host", request("POST", "/mcp", {"Host: [::1]:" + p, bearer}, ping), 403},
      {"wrong host and token", request("POST", "/mcp", {"Host: x:1", "Authorization: Bearer no"}, ping), 403},
      {"origin", request("POST", "/mcp", {host, bearer, "Origin: http://evil.test"}, ping), 403},
      {"empty origin", request("POST", "/mcp", {host, bearer, "Origin:"}, ping), 403},
      {"null origin", request("POST", "/mcp", {host, bearer, "Origin: null"}, ping), 403},
      {"no token", request("POST", "/mcp", {host}, ping), 401},
      {"wrong token", request("POST", "/mcp", {host, "Authorization: Bearer " + std::string(64, 'a')}, ping), 401},
      {"lower-case scheme", request("POST", "/mcp", {host, "Authorization: bearer " + token}, ping), 401},
      {"two spaces", request("POST", "/mcp", {host, "Authorization: Bearer  " + token}, ping), 401},
      {"query string", request("POST", "/mcp?x=1", {host, bearer}, ping), 404},
      {"other path", request("GET", "/other", {host, bearer}, ""), 404},
      {"GET", request("GET", "/mcp", {host, bearer}, ""), 405},
      {"not JSON", request("POST", "/mcp", {host, bearer}, "{"), 400},
      {"not UTF-8", request("POST", "/mcp", {host, bearer}, "{\"id\":1,\"method\":\"\xff\"}"), 400},
      {"no content length", "POST /mcp HTTP/1.1\r\n" + host + "\r\n" + bearer + "\r\n\r\n", 400},
      {"empty batch", request("POST", "/mcp", {host, bearer}, "[]"), 202},
      {"bare number", request("POST", "/mcp", {host, bearer}, "5"), 202},
      {"body too large", "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n", 413},
      {"head too large", "POST /mcp HTTP/1.1\r\nX: " + std::string(17'000, 'a'), 431},
      {"empty request line", "\r\n" + host + "\r\n\r\n", 400},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const HttpExchange exchange = send(entry.text);
    EXPECT_EQ(exchange.status, entry.status) << exchange.head;
    EXPECT_NE(exchange.head.find("\r\nCache-Control: no-store\r\nConnection: close"), std::string::npos);
  }
}

TEST_F(McpEndpoint, WritesResponsesByteForByte) {
  const HttpExchange refused = send(request("POST", "/mcp", {host}, "{}"));
  EXPECT_EQ(refused.head,
            "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "WWW-Authenticate: Bearer");
  EXPECT_EQ(send(request("GET", "/mcp", {host, bearer}, "")).head,
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Allow: POST");
  const HttpExchange bad = send(request("POST", "/mcp", {host, bearer}, "not json"));
  EXPECT_EQ(bad.body, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_NE(bad.head.find("Content-Type: application/json\r\nContent-Length: 75\r\n"), std::string::npos);
  const HttpExchange batch = send(request("POST", "/mcp", {host, bearer},
                                          R"([{"id":7,"method":"ping"},{"method":"notifications/initialized"}])"));
  EXPECT_EQ(batch.status, 200);
  EXPECT_EQ(batch.body, R"([{"jsonrpc":"2.0","id":7,"result":{}}])");
  const HttpExchange accepted = send(request("POST", "/mcp", {host, bearer}, R"({"method":"notifications/x"})"));
  EXPECT_EQ(accepted.head,
            "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close");
}

TEST_F(McpEndpoint, TheOldTokenIsRefusedAfterRegenerating) {
  server.harness.ok("mcp_regenerate_token", "{}");
  EXPECT_NE(server.token(), token);
  const HttpExchange old = raw_http_exchange(server.port(), testing::mcp_post_request(server.port(), token, "[]"));
  EXPECT_EQ(old.status, 401);
  const HttpExchange fresh =
      raw_http_exchange(server.port(), testing::mcp_post_request(server.port(), server.token(), "[]"));
  EXPECT_EQ(fresh.status, 202);
}

TEST(McpEndpointLimitsDefaults, AreThePublishedOnes) {
  const McpEndpointLimits limits;
  EXPECT_EQ(limits.preferred_port, 47480);
  EXPECT_EQ(limits.read_deadline, std::chrono::seconds(15));
  EXPECT_EQ(limits.max_in_flight, 32u);
  EXPECT_EQ(limits.query.statement_timeout, std::chrono::seconds(30));
  EXPECT_EQ(limits.query.abandon_after, std::chrono::seconds(35));
}

TEST_F(McpEndpoint, DropsASilentClientAtTheDeadlineWithoutAnAnswer) {
  server.restart(McpEndpointLimits{.preferred_port = 0, .read_deadline = std::chrono::milliseconds(200)});
  const std::uint16_t current = server.port();
  for (const std::string& partial : {std::string(), "POST /mcp HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x')}) {
    const HttpExchange dropped = raw_http_exchange(current, partial, std::chrono::seconds(10));
    EXPECT_EQ(dropped.status, 0);
    EXPECT_TRUE(dropped.head.empty());
  }
}

TEST_F(McpEndpoint, RequestsBeyondTheInFlightLimitWaitToBeAccepted) {
  server.restart(McpEndpointLimits{.preferred_port = 0, .read_deadline = std::chrono::seconds(30), .max_in_flight = 2});
  const std::uint16_t current = server.port();
  const int silent_a = connect_loopback(current);
  const int silent_b = connect_loopback(current);
  const int waiting = connect_loopback(current);
  const std::string text = testing::mcp_post_request(current, server.token(), R"({"id":1,"method":"ping"})");
  ASSERT_EQ(::send(waiting, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  pollfd answer{waiting, POLLIN, 0};
  EXPECT_EQ(::poll(&answer, 1, 300), 0) << "answered while two requests were in flight";
  ::close(silent_a);
  EXPECT_EQ(::poll(&answer, 1, 20'000), 1);
  char buffer[64] = {};
  EXPECT_GT(::recv(waiting, buffer, sizeof buffer - 1, 0), 0);
  EXPECT_TRUE(std::string_view(buffer).starts_with("HTTP/1.1 200 OK"));
  ::close(waiting);
  ::close(silent_b);
}

// At the limit every request may be with the workers and none being read:
// the next connection is still accepted once one is answered.
TEST_F(McpEndpoint, AcceptsAgainWhenAllRequestsInFlightWereAnswered) {
  server.restart(McpEndpointLimits{.preferred_port = 0, .max_in_flight = 1});
  const std::string ping = testing::mcp_post_request(server.port(), server.token(), R"({"id":1,"method":"ping"})");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(raw_http_exchange(server.port(), ping, std::chrono::seconds(10)).status, 200);
  }
}

// /proc/net/tcp lists every listening socket with its address as the kernel
// sees it: the server's is 127.0.0.1 only.
TEST_F(McpEndpoint, ListensOnTheLoopbackAddressOnly) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, ":%04X", port);
  std::vector<std::string> addresses;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.ends_with(port_hex) && state == "0A") addresses.push_back(local);
  }
  EXPECT_EQ(addresses, std::vector<std::string>{std::string("0100007F") + port_hex});
}

}  // namespace
}  // namespace quorvel::mcp

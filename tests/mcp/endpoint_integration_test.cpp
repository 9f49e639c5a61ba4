// The loopback endpoint over real sockets: the statuses of every check, the
// size limits, the read deadline, the in-flight limit and the listener's
// address.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>

#include "mcp/http.hpp"
#include "support/mcp_test_server.hpp"

namespace quorvel::mcp {
namespace {

using testing::HttpExchange;
using testing::raw_http_exchange;

// Builds a whole request with a Content-Length that matches the body. Cases about wrong, repeated
// or absent lengths therefore write their text by hand.
std::string request(std::string_view method, std::string_view path, const std::vector<std::string>& headers,
                    std::string_view body) {
  std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
  // Header lines go out exactly as given, so tabs, empty values and odd spellings reach the server
  // untouched.
  for (const auto& header : headers) text += header + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return text + std::string(body);
}

// The caller owns the descriptor and closes it. A failed connect is recorded as a test failure,
// but the descriptor is returned all the same.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Reads what the server sends on `fd` until it closes or `wait` passes.
std::string read_until_closed(int fd, std::chrono::milliseconds wait) {
  std::string answer;
  char buffer[4096];
  pollfd ready{fd, POLLIN, 0};
  // The wait starts afresh before each read, so a server that keeps sending can hold this loop for
  // longer than `wait` in total. A timeout and a close without data both give an empty string; a
  // caller that must tell them apart has to poll again.
  while (::poll(&ready, 1, static_cast<int>(wait.count())) == 1) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative value an error such as a reset; what was read before
    // either is still returned.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

// Holds the port, the token and two ready header lines of the server as it was first started.
// Tests that restart the server with other limits ask it for port and token again instead of using
// these members.
class McpEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // No connection is shared: the requests in these tests are pings, tool lists, notifications or
    // refused ones, and none needs a database.
    server.share({});
    port = server.port();
    token = server.token();
    // Header lines are kept without their line end, which the code that builds the request adds.
    host = "Host: 127.0.0.1:" + std::to_string(port);
    bearer = "Authorization: Bearer " + token;
  }
  HttpExchange send(const std::string& text) { return raw_http_exchange(port, text); }

  testing::McpTestServer server;
  std::uint16_t port = 0;
  std::string token, host, bearer;
};

// Each case breaks one rule, and where it breaks several the status tells which check comes first.
// A wrong host with a wrong token gives 403, so the host is checked before the token; an oversized
// length with a bad host and no token gives 413, so the size comes before both.
TEST_F(McpEndpoint, AnswersEachCheckWithItsStatus) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string p = std::to_string(port);
  // The oversized length is 1024 * 1024 + 1 = 1048577, and only the head is sent with it. The
  // oversized head has 17,000 bytes of padding against a limit of 16,384 and never ends, so it is
  // refused without its blank line. An empty batch and a bare number are valid JSON that calls for
  // no reply, hence 202 and not 400.
  const struct {
    const char* name;
    std::string text;
    int status;
  } cases[] = {
      {"served", request("POST", "/mcp", {host, bearer}, ping), 200},
      {"host in capitals", request("POST", "/mcp", {"Host: LOCALHOST:" + p, bearer}, ping), 200},
      {"tabs around the host", request("POST", "/mcp", {"Host:\t127.0.0.1:" + p + "\t", bearer}, ping), 200},
      // Only spaces and tabs are HTTP's blanks; a reader more lenient than
      // the one in front of it invites request smuggling.
      {"vertical tab in the request line", request("POST\v/mcp", "", {host, bearer}, ping), 400},
      {"no-break spaces around the host", request("POST", "/mcp", {"Host:\u00a0127.0.0.1:" + p + "\u00a0", bearer}, ping), 403},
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
    // Served and refused requests alike must carry these two fields, next to each other and in
    // this order.
    EXPECT_NE(exchange.head.find("\r\nCache-Control: no-store\r\nConnection: close"), std::string::npos);
  }
}

// Compares whole heads, so a change in the order, spelling or number of fields fails here. The
// head is held without the blank line that ends it, which is why the expected texts stop after the
// last field.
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
  // 75 is the length in bytes of the error body compared just above; a change to that message
  // changes this number too.
  EXPECT_NE(bad.head.find("Content-Type: application/json\r\nContent-Length: 75\r\n"), std::string::npos);
  // The second message has no id, which makes it a notification: it gets no entry, so the array
  // answering two messages holds one reply.
  const HttpExchange batch = send(request("POST", "/mcp", {host, bearer},
                                          R"([{"id":7,"method":"ping"},{"method":"notifications/initialized"}])"));
  EXPECT_EQ(batch.status, 200);
  EXPECT_EQ(batch.body, R"([{"jsonrpc":"2.0","id":7,"result":{}}])");
  // A notification on its own leaves nothing to send back, so the answer is 202 with no body and
  // no Content-Type.
  const HttpExchange accepted = send(request("POST", "/mcp", {host, bearer}, R"({"method":"notifications/x"})"));
  EXPECT_EQ(accepted.head,
            "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close");
}

// The member `token` still holds the value read in SetUp, which is the old one after regenerating;
// server.token() gives the new one.
TEST_F(McpEndpoint, TheOldTokenIsRefusedAfterRegenerating) {
  server.harness.ok("mcp_regenerate_token", "{}");
  EXPECT_NE(server.token(), token);
  // An empty batch is answered with 202 once the token has passed, so the two statuses differ by
  // the token alone.
  const HttpExchange old = raw_http_exchange(server.port(), testing::mcp_post_request(server.port(), token, "[]"));
  EXPECT_EQ(old.status, 401);
  const HttpExchange fresh =
      raw_http_exchange(server.port(), testing::mcp_post_request(server.port(), server.token(), "[]"));
  EXPECT_EQ(fresh.status, 202);
}

// Needs no server: it pins the values that a default-constructed set of limits has, so that
// changing one is a deliberate step. The abandoning of a query lies five seconds after the
// statement timeout, 35 against 30.
TEST(McpEndpointLimitsDefaults, AreThePublishedOnes) {
  const McpEndpointLimits limits;
  EXPECT_EQ(limits.preferred_port, 47480);
  EXPECT_EQ(limits.read_deadline, std::chrono::seconds(15));
  EXPECT_EQ(limits.max_in_flight, 32u);
  EXPECT_EQ(limits.query.statement_timeout, std::chrono::seconds(30));
  EXPECT_EQ(limits.query.abandon_after, std::chrono::seconds(35));
}

TEST_F(McpEndpoint, DropsASilentClientAtTheDeadlineWithoutAnAnswer) {
  // The short deadline keeps the test quick. Port and token are read after the restart, since with
  // a preferred port of 0 the endpoint need not come back on the same one.
  server.restart(McpEndpointLimits{.preferred_port = 0, .read_deadline = std::chrono::milliseconds(200)});
  const std::uint16_t current = server.port();
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(current) +
                           "\r\nAuthorization: Bearer " + server.token() + "\r\nContent-Length: 100\r\n\r\n";
  // The deadline has to cover both phases of reading: the first client sends nothing at all, the
  // second a complete, accepted head and then 50 of the 100 bytes it announced.
  for (const std::string& partial : {std::string(), head + std::string(50, 'x')}) {
    const HttpExchange dropped = raw_http_exchange(current, partial, std::chrono::seconds(10));
    // Status 0 and an empty head stand for a connection that ended without a response.
    EXPECT_EQ(dropped.status, 0);
    EXPECT_TRUE(dropped.head.empty());
  }
}

TEST_F(McpEndpoint, RequestsBeyondTheInFlightLimitWaitToBeAccepted) {
  // The read deadline of 30 seconds is far above the 300 ms check below, so it can't free one of
  // the two places while that check runs.
  server.restart(McpEndpointLimits{.preferred_port = 0, .read_deadline = std::chrono::seconds(30), .max_in_flight = 2});
  const std::uint16_t current = server.port();
  const std::string text = testing::mcp_post_request(current, server.token(), R"({"id":1,"method":"ping"})");
  // Two requests whose head passed every check hold the two places while
  // their body is still to come; the interim answer tells that each holds one.
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(current) +
                           "\r\nAuthorization: Bearer " + server.token() +
                           "\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n";
  const int silent_a = connect_loopback(current);
  const int silent_b = connect_loopback(current);
  for (const int fd : {silent_a, silent_b}) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default signal
    // would end the whole test program.
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Zeroed and read one byte short, so the text is terminated wherever the read stops.
    char interim[64] = {};
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 20'000), 1);
    ASSERT_GT(::recv(fd, interim, sizeof interim - 1, 0), 0);
    ASSERT_EQ(std::string_view(interim), "HTTP/1.1 100 Continue\r\n\r\n");
  }
  const int waiting = connect_loopback(current);
  // Connecting and sending succeed even while the server holds back, because the kernel takes the
  // connection and buffers the bytes; only the absence of an answer shows the limit.
  ASSERT_EQ(::send(waiting, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  pollfd answer{waiting, POLLIN, 0};
  // A poll result of 0 means that nothing arrived in 300 ms, not even a refusal: the request is
  // held back, not turned away.
  EXPECT_EQ(::poll(&answer, 1, 300), 0) << "answered while two requests were in flight";
  ::close(silent_a);
  // Closing one of the two unfinished requests frees its place, and the held request is then
  // answered without being sent again.
  EXPECT_EQ(::poll(&answer, 1, 20'000), 1);
  char buffer[64] = {};
  EXPECT_GT(::recv(waiting, buffer, sizeof buffer - 1, 0), 0);
  // The buffer takes 63 bytes at most, so only the start of the answer is compared.
  EXPECT_TRUE(std::string_view(buffer).starts_with("HTTP/1.1 200 OK"));
  ::close(waiting);
  ::close(silent_b);
}

// At the limit every request may be with the workers and none being read:
// the next connection is still accepted once one is answered.
TEST_F(McpEndpoint, AcceptsAgainWhenAllRequestsInFlightWereAnswered) {
  server.restart(McpEndpointLimits{.preferred_port = 0, .max_in_flight = 1});
  const std::string ping = testing::mcp_post_request(server.port(), server.token(), R"({"id":1,"method":"ping"})");
  // With a single place, each round can only be served if the round before gave its place back.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(raw_http_exchange(server.port(), ping, std::chrono::seconds(10)).status, 200);
  }
}

// Framing that HTTP forbids or that would let two readers see two requests
// is refused before any JSON is read: the answer has no body.
TEST_F(McpEndpoint, RefusesAmbiguousFramingAndRepeatedIdentity) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string length = "Content-Length: " + std::to_string(ping.size());
  // A chunk's size is written in hexadecimal: the 40 bytes of the ping become "28", then the data,
  // then the chunk of size 0 that ends the body.
  const std::string chunked_ping = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", ping.size(), ping);
  // Adds no Content-Length of its own, unlike request(), so each case decides alone which framing
  // fields are sent.
  const auto post = [](const std::vector<std::string>& headers, std::string_view body) {
    std::string text = "POST /mcp HTTP/1.1\r\n";
    for (const auto& header : headers) text += header + "\r\n";
    return text + "\r\n" + std::string(body);
  };
  // The length past 64 bits is ten times 2^64, which would wrap round to 0 if the overflow went
  // unnoticed. Repeated lengths are refused even when they agree. With "chunked, gzip" the end of
  // the body can't be told, hence 400; with "gzip, chunked" it can, but the coding isn't
  // supported, hence 501.
  const struct {
    const char* name;
    std::string text;
    int status;
  } cases[] = {
      {"length not a number", post({host, bearer, "Content-Length: forty"}, ping), 400},
      {"negative length", post({host, bearer, "Content-Length: -" + std::to_string(ping.size())}, ping), 400},
      {"length past 64 bits", post({host, bearer, "Content-Length: 184467440737095516160"}, ping), 400},
      {"length with a sign", post({host, bearer, "Content-Length: +" + std::to_string(ping.size())}, ping), 400},
      {"length twice", post({host, bearer, length, length}, ping), 400},
      {"length as a list", post({host, bearer, length + ", " + std::to_string(ping.size())}, ping), 400},
      {"two lengths", post({host, bearer, length, "Content-Length: 0"}, ping), 400},
      {"host twice", post({host, host, bearer, length}, ping), 400},
      {"a second host", post({host, "Host: example.com:1", bearer, length}, ping), 400},
      {"token twice", post({host, bearer, bearer, length}, ping), 400},
      {"chunked and a length", post({host, bearer, "Transfer-Encoding: chunked", length}, chunked_ping), 400},
      {"chunked twice", post({host, bearer, "Transfer-Encoding: chunked", "Transfer-Encoding: chunked"}, chunked_ping), 400},
      {"chunked not last", post({host, bearer, "Transfer-Encoding: chunked, gzip"}, chunked_ping), 400},
      {"a coding we cannot read", post({host, bearer, "Transfer-Encoding: gzip, chunked"}, chunked_ping), 501},
      {"chunked in HTTP/1.0", "POST /mcp HTTP/1.0\r\n" + host + "\r\n" + bearer + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_ping, 400},
      {"an unknown expectation", post({host, bearer, "Expect: 200-ok", length}, ping), 417},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const HttpExchange exchange = send(entry.text);
    EXPECT_EQ(exchange.status, entry.status) << exchange.head;
    // The empty body tells these refusals from the 400 for bad JSON, which carries a JSON-RPC
    // error.
    EXPECT_EQ(exchange.body, "");
    EXPECT_NE(exchange.head.find("\r\nConnection: close"), std::string::npos);
  }
}

TEST_F(McpEndpoint, ReadsAChunkedBodyUpToTheBodyLimit) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string head = "POST /mcp HTTP/1.1\r\n" + host + "\r\n" + bearer + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The ping is split in two to show that chunks are joined before parsing: 16 bytes are announced
  // as "10" and the remaining 24 as "18", both hexadecimal.
  const HttpExchange served =
      send(head + fmt::format("10\r\n{}\r\n{:x}\r\n{}\r\n0\r\n\r\n", ping.substr(0, 16), ping.size() - 16, ping.substr(16)));
  EXPECT_EQ(served.status, 200) << served.head;
  EXPECT_EQ(served.body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // Two chunks of half the limit fill it, and the chunk of one more space passes it. Since no
  // length is announced, the server can only find this out by counting as it reads.
  const std::string chunk(kMaxBodyBytes / 2, ' ');
  std::string larger = head;
  for (int i = 0; i < 2; ++i) larger += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
  larger += "1\r\n \r\n0\r\n\r\n";
  EXPECT_EQ(send(larger).status, 413);
}

// A head (request line, fields and the blank line) of at most 16 KiB is
// read; one byte more is refused, however it is split between the request
// line and the fields.
TEST_F(McpEndpoint, TheHeadLimitIsExact) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Pads a valid head to exactly `total` bytes. `total` must be at least the size of the unpadded
  // head, or the unsigned subtraction below wraps round.
  const auto head_of = [&](std::string target, std::size_t total) {
    std::string start = "POST " + target + " HTTP/1.1\r\n" + host + "\r\n" + bearer + "\r\nContent-Length: " +
                        std::to_string(ping.size()) + "\r\nX-Pad: ";
    // The 4 bytes are the end of the padded line and the blank line, "\r\n\r\n", which belong to
    // the head too.
    const std::size_t fixed = start.size() + 4;
    return start + std::string(total - fixed, 'p') + "\r\n\r\n";
  };
  // In the last case the request line takes 9,021 bytes and the rest 8,979: each part is below
  // 16,384 and only their sum of 18,000 is over, so limits kept per part would miss it. Its target
  // has a query string, which would give 404 in a shorter head; 431 shows that the size is judged
  // first.
  const struct {
    const char* name;
    std::string target;
    std::size_t head_bytes;
    int status;
  } cases[] = {
      {"at the limit", "/mcp", kMaxHeadBytes, 200},
      {"a byte over", "/mcp", kMaxHeadBytes + 1, 431},
      {"long request line and fields", "/mcp?" + std::string(9'000, 'q'), 18'000, 431},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::string head = head_of(entry.target, entry.head_bytes);
    // Checks the padding itself, since a head that is off by one would make the exact limit
    // meaningless.
    ASSERT_EQ(head.size(), entry.head_bytes);
    EXPECT_EQ(send(head + ping).status, entry.status);
  }
}

// Every check of the head is answered before the body is read: a client
// that sent only the head hears why at once.
TEST_F(McpEndpoint, ChecksTheHeadBeforeTheBody) {
  // A thousand bytes are announced and none is sent, so a server that waited for the body would
  // have no status to give before its read deadline.
  const std::string length = "Content-Length: 1000";
  // The last case also asks to continue: it must get the 401 as its first answer, not an interim
  // "100 Continue" that invites a body bound to be refused.
  const struct {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"no token", "POST /mcp HTTP/1.1\r\n" + host + "\r\n" + length + "\r\n\r\n", 401},
      {"wrong token", "POST /mcp HTTP/1.1\r\n" + host + "\r\nAuthorization: Bearer x\r\n" + length + "\r\n\r\n", 401},
      {"wrong host", "POST /mcp HTTP/1.1\r\nHost: x:1\r\n" + bearer + "\r\n" + length + "\r\n\r\n", 403},
      {"origin", "POST /mcp HTTP/1.1\r\n" + host + "\r\n" + bearer + "\r\nOrigin: http://a.test\r\n" + length + "\r\n\r\n", 403},
      {"other path", "POST /other HTTP/1.1\r\n" + host + "\r\n" + bearer + "\r\n" + length + "\r\n\r\n", 404},
      {"GET", "GET /mcp HTTP/1.1\r\n" + host + "\r\n" + bearer + "\r\n" + length + "\r\n\r\n", 405},
      {"expecting to continue without a token",
       "POST /mcp HTTP/1.1\r\n" + host + "\r\nExpect: 100-continue\r\n" + length + "\r\n\r\n", 401},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const HttpExchange exchange = send(entry.head);
    EXPECT_EQ(exchange.status, entry.status) << exchange.head;
  }
}

// A client that asks before sending its body (as curl does for larger
// bodies) hears "100 Continue" once the head passed, then gets its answer.
TEST_F(McpEndpoint, AnswersAnExpectationToContinue) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const int fd = connect_loopback(port);
  // The capital C is deliberate: the expectation has to be recognised whatever its case, while the
  // other tests send it in lower case.
  const std::string head = "POST /mcp HTTP/1.1\r\n" + host + "\r\n" + bearer + "\r\nExpect: 100-Continue\r\nContent-Length: " +
                           std::to_string(ping.size()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  char interim[64] = {};
  pollfd ready{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 20'000), 1);
  ASSERT_GT(::recv(fd, interim, sizeof interim - 1, 0), 0);
  EXPECT_EQ(std::string_view(interim), "HTTP/1.1 100 Continue\r\n\r\n");
  // The body goes out only after the interim answer has been read, so the bytes read from here on
  // belong to the final answer.
  ASSERT_EQ(::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
  // Reading until the close works because each answer announces "Connection: close".
  const std::string answer = read_until_closed(fd, std::chrono::seconds(20));
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"jsonrpc":"2.0","id":1,"result":{}})")) << answer;
}

// Connections that never send a whole head with the token (silent, or a
// byte now and then) hold none of the places of requests in flight: a
// caller with the token is answered at once while they stay open.
TEST_F(McpEndpoint, ConnectionsWithoutAHeadHoldNoPlace) {
  // Six idle connections against two places: if they counted as requests in flight, the pings
  // below would find none free. The deadline of 60 seconds is there to keep them from being
  // dropped, and so making room, while the pings run.
  server.restart(McpEndpointLimits{.preferred_port = 0, .read_deadline = std::chrono::seconds(60), .max_in_flight = 2});
  const std::uint16_t current = server.port();
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(connect_loopback(current));
    // Connections 1, 3 and 5 send the start of a head that breaks off inside a field name; 0, 2
    // and 4 stay silent.
    if (i % 2 == 1) {
      const std::string start = "POST /mcp HTTP/1.1\r\nHo";
      ASSERT_EQ(::send(idle.back(), start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    }
  }
  const std::string ping = testing::mcp_post_request(current, server.token(), R"({"id":1,"method":"ping"})");
  // Several rounds show that a place is also returned after each answer while the idle connections
  // stay open.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(raw_http_exchange(current, ping, std::chrono::seconds(20)).status, 200);
  }
  for (const int fd : idle) ::close(fd);
}

// Past the number of connections the endpoint reads heads of at once, the
// oldest is closed for the newest: a flood of idle connections never keeps
// a caller out.
TEST_F(McpEndpoint, TheOldestUncheckedConnectionMakesRoom) {
  // The long deadline rules out another reason for a close: what ends the first two connections is
  // the limit of three, not their age.
  server.restart(McpEndpointLimits{.preferred_port = 0, .read_deadline = std::chrono::seconds(60), .max_unchecked_connections = 3});
  const std::uint16_t current = server.port();
  std::vector<int> idle;
  // The order of connecting matters, as the oldest has to go first: the fourth connection pushes
  // out index 0 and the fifth index 1.
  for (int i = 0; i < 5; ++i) idle.push_back(connect_loopback(current));
  // The first two are closed without an answer once the fourth and fifth come.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_until_closed(idle[static_cast<std::size_t>(i)], std::chrono::seconds(20)), "");
    // An empty read above could also mean that the wait ran out. A socket whose peer has closed
    // stays readable, so a poll without waiting gives 1 for it and 0 for one that is open and
    // quiet.
    pollfd closed{idle[static_cast<std::size_t>(i)], POLLIN, 0};
    EXPECT_EQ(::poll(&closed, 1, 0), 1) << "still open";
  }
  const std::string ping = testing::mcp_post_request(current, server.token(), R"({"id":1,"method":"ping"})");
  // This caller comes when three unchecked connections are already open, and must still be let in.
  EXPECT_EQ(raw_http_exchange(current, ping, std::chrono::seconds(20)).status, 200);
  // The server's close doesn't release the descriptors on this side, so all five are closed here,
  // the two dropped ones included.
  for (const int fd : idle) ::close(fd);
}

// Numbers the pings from 1 and puts a comma before each but the first: a count of 2 gives
// [{"id":1,"method":"ping"},{"id":2,"method":"ping"}]. The doubled braces in the format are
// literal ones.
std::string ping_batch(int count) {
  std::string batch = "[";
  for (int id = 1; id <= count; ++id) batch += (id > 1 ? "," : "") + fmt::format(R"({{"id":{},"method":"ping"}})", id);
  return batch + "]";
}

TEST_F(McpEndpoint, BoundsTheMessagesOfABatch) {
  // Taken from the defaults so that both sides of the limit move with it; the error text further
  // down names 64, though, and has to change along with the default.
  const std::size_t most = McpEndpointLimits{}.max_batch_messages;
  const HttpExchange full = send(request("POST", "/mcp", {host, bearer}, ping_batch(static_cast<int>(most))));
  EXPECT_EQ(full.status, 200);
  // Each ping has an id and so gets its own reply: a full batch comes back with as many entries as
  // it had messages.
  EXPECT_EQ(core::parse_json(full.body).size(), most);
  const HttpExchange over = send(request("POST", "/mcp", {host, bearer}, ping_batch(static_cast<int>(most) + 1)));
  EXPECT_EQ(over.status, 400);
  // A batch over the limit is refused as a whole, with one error object and a null id in place of
  // an array of replies.
  EXPECT_EQ(over.body,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: a batch holds at most 64 messages"}})");
}

// Replies are added while the answer stays within its bound; the reply that
// would pass it, and every request after it (which then never runs), is
// answered with the error instead.
TEST_F(McpEndpoint, BoundsTheSizeOfAnAnswer) {
  // 8,000 bytes hold one list of tools and a small reply, but not a second list.
  server.restart(McpEndpointLimits{.preferred_port = 0, .max_answer_bytes = 8'000});
  const std::uint16_t current = server.port();
  const auto post = [&](std::string_view body) {
    return raw_http_exchange(current, testing::mcp_post_request(current, server.token(), body));
  };
  const std::string too_large =
      R"({"code":-32603,"message":"Internal error: the answer would be larger than 8000 bytes; ask for less at once"})";
  // Five messages give four replies, as the notification gets none. The first list and the ping
  // fit, the second list would pass the bound, and the last ping is refused although it is small,
  // because it comes after the reply that didn't fit.
  const HttpExchange batch = post(
      R"([{"id":1,"method":"tools/list"},{"id":2,"method":"ping"},{"id":3,"method":"tools/list"},{"method":"notifications/x"},{"id":4,"method":"ping"}])");
  EXPECT_EQ(batch.status, 200);
  const core::Json replies = core::parse_json(batch.body);
  ASSERT_EQ(replies.size(), 4u) << batch.body;
  EXPECT_EQ(replies[0].at("result").at("tools").size(), 7u);
  EXPECT_EQ(replies[1].dump(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  EXPECT_EQ(replies[2].dump(), R"({"jsonrpc":"2.0","id":3,"error":)" + too_large + "}");
  EXPECT_EQ(replies[3].dump(), R"({"jsonrpc":"2.0","id":4,"error":)" + too_large + "}");
  // At 1,000 bytes even a single list of tools is too large. Outside a batch the error comes back
  // as one object, still with status 200, since the failure is told in JSON-RPC and not in HTTP.
  server.restart(McpEndpointLimits{.preferred_port = 0, .max_answer_bytes = 1'000});
  const HttpExchange single = raw_http_exchange(
      server.port(), testing::mcp_post_request(server.port(), server.token(), R"({"id":9,"method":"tools/list"})"));
  EXPECT_EQ(single.status, 200);
  EXPECT_EQ(single.body, R"({"jsonrpc":"2.0","id":9,"error":)" +
                             std::string(R"({"code":-32603,"message":"Internal error: the answer would be larger than 1000 bytes; ask for less at once"})") +
                             "}");
}

// /proc/net/tcp lists every listening socket with its address as the kernel
// sees it: the server's is 127.0.0.1 only.
TEST_F(McpEndpoint, ListensOnTheLoopbackAddressOnly) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char port_hex[8];
  // The table shows ports as four upper-case hexadecimal digits after a colon: 47480 would appear
  // as ":B978".
  std::snprintf(port_hex, sizeof port_hex, ":%04X", port);
  std::vector<std::string> addresses;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // Only the first four columns matter here. The table's heading line passes through the same
    // code and is dropped, as its second word doesn't end with the port.
    fields >> slot >> local >> remote >> state;
    // State 0A is a listening socket; connections left over from other requests may share the
    // local port but have other states.
    if (local.ends_with(port_hex) && state == "0A") addresses.push_back(local);
  }
  EXPECT_EQ(addresses, std::vector<std::string>{std::string("0100007F") + port_hex});
}

}  // namespace
}  // namespace quorvel::mcp

#pragma once
// The MCP server's transport: HTTP/1.1 on 127.0.0.1, one request per
// connection, the host, origin and bearer-token checks, and the accept loop
// on Boost.Asio with its own thread. Reading a request runs under a deadline
// there; the JSON-RPC work and the answer run on the runtime's workers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/protocol.hpp"

namespace quorvel::mcp {

// The limits of one server; tests shorten them.
struct McpEndpointLimits {
  std::uint16_t preferred_port = 47480;
  std::chrono::milliseconds read_deadline{15'000};
  // Requests read or being answered at once; more wait to be accepted.
  std::size_t max_in_flight = 32;
  McpQueryLimits query{};
};

inline constexpr std::size_t kMaxHeadBytes = 16'384;
inline constexpr std::size_t kMaxBodyBytes = 1'048'576;

struct McpHttpRequest {
  std::string method{};
  std::string path{};
  std::map<std::string, std::string> headers{};  // names lower-cased
  std::uint64_t content_length = 0;
  std::string body{};
};

struct McpHttpResponse {
  std::uint16_t status = 200;
  std::string reason{};
  std::string body{};
  std::vector<std::pair<std::string, std::string>> extra_headers{};
};

// The request line and headers of `head` (without its blank line).
McpHttpRequest parse_http_head(std::string_view head);

// The refusal of a complete request, or none when it may be served.
std::optional<McpHttpResponse> check_http_request(const McpHttpRequest& request, std::string_view token,
                                                  std::uint16_t port);

// The answer to an accepted request's body.
McpHttpResponse answer_http_request(McpServerShared& shared, const McpHttpRequest& request);

// The response's bytes, head and body.
std::string http_response_bytes(const McpHttpResponse& response);

// The listener and its accept loop. The constructor binds 127.0.0.1 at the
// preferred port, else at one the system picks; `start` begins accepting.
// Destroying it stops accepting at once; requests already read are still
// answered by their workers.
class McpListener {
 public:
  // Throws std::system_error from the second bind.
  explicit McpListener(const McpEndpointLimits& limits);
  ~McpListener();
  McpListener(const McpListener&) = delete;
  McpListener& operator=(const McpListener&) = delete;

  std::uint16_t port() const { return port_; }
  void start(std::shared_ptr<McpServerShared> shared, std::string token);

  // The io_context and accept state, shared with the connections and the
  // workers answering them (defined in http.cpp).
  struct Loop;

 private:
  std::shared_ptr<Loop> loop_;
  std::uint16_t port_ = 0;
};

}  // namespace quorvel::mcp

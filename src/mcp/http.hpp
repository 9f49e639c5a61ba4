#pragma once
// The MCP server's transport: HTTP/1.1 on 127.0.0.1, one request per
// connection, read by Beast's request parser on the listener's own Asio
// thread. A head is checked before any of its body is read; only a request
// whose head passed takes one of the places of requests in flight, and its
// JSON-RPC work and answer run on the runtime's workers.

#include <cstdint>
#include <memory>
#include <string>

#include "mcp/endpoint_limits.hpp"
#include "mcp/protocol.hpp"

namespace quorvel::mcp {

// The listener and its accept loop. The constructor binds 127.0.0.1 at the
// preferred port, else at one the system picks; `start` begins accepting.
// Destroying it stops accepting at once and closes the connections still
// being read or waiting for a place; requests already read are still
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

  // The io_context, the connections and the places in flight, shared with
  // the connections and the workers answering them (defined in http.cpp).
  struct Loop;

 private:
  std::shared_ptr<Loop> loop_;
  std::uint16_t port_ = 0;
};

}  // namespace quorvel::mcp

#pragma once
// What the endpoint answers: a status of its own, or the JSON-RPC answer to
// a request's body within the limits of one answer; and the bytes of a
// response, head and body, as they go on the socket.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::mcp {

struct McpEndpointLimits;
struct McpServerShared;

struct McpHttpResponse {
  std::uint16_t status = 200;
  std::string reason{};
  std::string body{};
  std::vector<std::pair<std::string, std::string>> extra_headers{};
};

// A response of `status` with no body.
McpHttpResponse status_response(std::uint16_t status, std::string reason);

// The answer to a read body: 400 with the parse error for a body that is
// not UTF-8 JSON, 400 with the invalid-request error for a batch of more
// than `limits.max_batch_messages`, 202 when nothing is to be answered,
// else 200 with the replies. A reply that would take the answer past
// `limits.max_answer_bytes` becomes an internal error, and so does every
// later request of the batch, which then never runs. Blocks while tools run.
McpHttpResponse answer_http_body(McpServerShared& shared, std::string_view body, const McpEndpointLimits& limits);

// The response's bytes, head and body.
std::string http_response_bytes(const McpHttpResponse& response);

}  // namespace quorvel::mcp

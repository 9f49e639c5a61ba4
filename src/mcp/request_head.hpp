#pragma once
// The checks of a request's head, made before any of its body is read:
// framing that two readers could take for different requests, expectations,
// then the host, origin and bearer token, then the path and method. Beast's
// parser has read the head; this decides what to answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/http_answer.hpp"

namespace quorvel::mcp {

// A parsed head as the parser gave it.
struct McpRequestHead {
  std::string method{};
  std::string target{};
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  // In the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> fields{};
};

// The refusal of `head`, or none when its body may be read: 400 for a
// repeated Content-Length, Transfer-Encoding, Host or Authorization, a
// length that is not plain digits or a transfer coding whose last step is
// not chunked (or any in HTTP/1.0), 501 for a coding before chunked, 417
// for an expectation other than 100-continue, 403 for a host that is not
// this server or any Origin, 401 for a token that is not `token` (compared
// in constant time), 404 for a path other than /mcp, 405 for a method other
// than POST.
std::optional<McpHttpResponse> check_request_head(const McpRequestHead& head, std::string_view token,
                                                  std::uint16_t port);

// True when `head` asks to hear "100 Continue" before it sends its body.
bool expects_continue(const McpRequestHead& head);

}  // namespace quorvel::mcp

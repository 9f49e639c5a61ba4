#pragma once
// The limits of one MCP server: what a request may be, how many are read
// or answered at once, and how large an answer grows. The record the server
// is started with; tests shorten its fields.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "mcp/host.hpp"

namespace quorvel::mcp {

// A request's head: the request line, the fields and the blank line.
inline constexpr std::size_t kMaxHeadBytes = 16'384;
// A request's body, and a line of the stdio bridge.
inline constexpr std::size_t kMaxBodyBytes = 1'048'576;

struct McpEndpointLimits {
  std::uint16_t preferred_port = 47480;
  // For reading a head from the accept on, and again for reading the body
  // once the request holds a place; the wait for a place does not count.
  std::chrono::milliseconds read_deadline{15'000};
  // Requests whose head passed every check, with their body being read or
  // their answer being made, at once; more wait for a place with their
  // body unread.
  std::size_t max_in_flight = 32;
  // Connections whose head is still being read (or that are being refused)
  // at once; a new one closes the oldest, so that connections that never
  // send a whole head cannot keep a caller out.
  std::size_t max_unchecked_connections = 128;
  // Messages in one JSON-RPC batch.
  std::size_t max_batch_messages = 64;
  // The replies one answer holds, written as JSON; replies past it become
  // short errors. 64 replies that tools shrink to fit (60,000 bytes) fit.
  std::size_t max_answer_bytes = 4'194'304;
  McpQueryLimits query{};
};

}  // namespace quorvel::mcp

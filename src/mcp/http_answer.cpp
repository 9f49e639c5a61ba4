/*
 * Turns the body of a request into a complete HTTP response. answer_http_body checks the bytes,
 * parses them and passes each message to handle_jsonrpc_message; a batch collects its replies in a
 * BatchAnswer, while a single message is answered directly. Both paths end in an optional text,
 * whose absence becomes a 202. The refusals with status 400 are decided before any message is
 * handled. http_response_bytes then lays out status line, headers and body for the socket.
 */
#include "mcp/http_answer.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/json.hpp"
#include "core/utf8_check.hpp"
#include "mcp/endpoint_limits.hpp"
#include "mcp/protocol.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

// A tool's error text may carry a driver's bytes that are not UTF-8.
std::string reply_text(const Json& reply) { return reply.dump(-1, ' ', false, Json::error_handler_t::replace); }

McpHttpResponse refused_body(std::string body) {
  McpHttpResponse refused = status_response(400, "Bad Request");
  refused.body = std::move(body);
  return refused;
}

std::string too_large_reply(const Json& id, std::size_t max_answer_bytes) {
  return reply_text(jsonrpc_error_response(
      id, -32603,
      fmt::format("Internal error: the answer would be larger than {} bytes; ask for less at once", max_answer_bytes)));
}

// The replies of a batch, written one by one so that no reply is held as
// JSON beside the text of the others.
class BatchAnswer {
 public:
  explicit BatchAnswer(std::size_t max_answer_bytes) : max_answer_bytes_(max_answer_bytes) {}

  // The message runs before its reply is measured, so the one that overflows has already had its
  // effect; only those after it are skipped. Once full_ is set, a later message with an id gets
  // the error under that id, and one without an id gets nothing.
  void answer(McpServerShared& shared, const Json& message) {
    if (full_) {
      const Json* id = message.is_object() ? core::find_member(message, "id") : nullptr;
      if (id != nullptr) append(too_large_reply(*id, max_answer_bytes_));
      return;
    }
    const std::optional<Json> reply = handle_jsonrpc_message(shared, message);
    if (!reply) return;
    std::string text = reply_text(*reply);
    // The 2 covers the brackets that take() adds: with a limit of 100 bytes, a first reply of 98
    // fits exactly and one of 99 is replaced.
    if (text_.size() + text.size() + 2 > max_answer_bytes_) {
      full_ = true;
      text = too_large_reply(reply->at("id"), max_answer_bytes_);
    }
    append(text);
  }

  // The answer's text, none when nothing was answered.
  std::optional<std::string> take() {
    if (count_ == 0) return std::nullopt;
    // Moves the text out, so this is to be called once, after the last message.
    return "[" + std::move(text_) + "]";
  }

 private:
  void append(const std::string& text) {
    if (count_++ > 0) text_.push_back(',');
    text_ += text;
  }

  std::size_t max_answer_bytes_;
  std::string text_{};
  std::size_t count_ = 0;
  bool full_ = false;
};

}  // namespace

McpHttpResponse status_response(std::uint16_t status, std::string reason) {
  return McpHttpResponse{.status = status, .reason = std::move(reason)};
}

McpHttpResponse answer_http_body(McpServerShared& shared, std::string_view body, const McpEndpointLimits& limits) {
  Json message;
  try {
    // JSON text is UTF-8; other bytes would come back in replies that cannot
    // be written.
    if (!core::is_valid_utf8(body)) throw core::JsonReadError("not UTF-8");
    message = core::parse_json(body);
  } catch (const std::exception&) {
    return refused_body(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  }
  std::optional<std::string> text;
  if (message.is_array()) {
    // Checked before the loop, so an oversized batch runs none of its messages; one of exactly the
    // maximum passes.
    if (message.size() > limits.max_batch_messages) {
      return refused_body(reply_text(jsonrpc_error_response(
          Json(), -32600, fmt::format("Invalid request: a batch holds at most {} messages", limits.max_batch_messages))));
    }
    BatchAnswer batch(limits.max_answer_bytes);
    for (const auto& element : message) batch.answer(shared, element);
    text = batch.take();
  } else if (const std::optional<Json> reply = handle_jsonrpc_message(shared, message)) {
    text = reply_text(*reply);
    if (text->size() > limits.max_answer_bytes) text = too_large_reply(reply->at("id"), limits.max_answer_bytes);
  }
  if (!text) return status_response(202, "Accepted");
  McpHttpResponse answer = status_response(200, "OK");
  answer.body = std::move(*text);
  return answer;
}

std::string http_response_bytes(const McpHttpResponse& response) {
  std::string bytes = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  if (!response.body.empty()) bytes += "Content-Type: application/json\r\n";
  // Counted in bytes, and sent as 0 for an empty body, so the client knows where the response
  // ends.
  bytes += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  bytes += "Cache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.extra_headers) bytes += name + ": " + value + "\r\n";
  bytes += "\r\n";
  bytes += response.body;
  return bytes;
}

}  // namespace quorvel::mcp

#include "mcp/bridge.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <variant>
#include <vector>

#include "core/retry_loop.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"
#include "mcp/endpoint_limits.hpp"
#include "mcp/mcp_files.hpp"
#include "mcp/protocol.hpp"
#include "net/http_client.hpp"
#include "platform/detached_process.hpp"
#include "platform/known_folders.hpp"

namespace quorvel::mcp {

using core::Json;
using Clock = std::chrono::steady_clock;

class BridgeContext {
 public:
  explicit BridgeContext(BridgeOptions options) : options(std::move(options)) {}
  const BridgeOptions options;
  std::mutex mutex;  // guards the three fields below
  std::optional<std::string> remembered_initialize{};
  bool initialize_forwarded = false;
  std::optional<Clock::time_point> launched_at{};
};

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{2'000};
constexpr std::ptrdiff_t kMaxWorkers = 32;
// Past what the endpoint answers at most (its replies, and the short errors
// of a batch past that): a larger reply is not from it.
constexpr std::size_t kMaxBridgeReplyBytes = 2 * McpEndpointLimits{}.max_answer_bytes;

constexpr std::string_view kParseErrorReply =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

constexpr std::string_view kNotRunningText =
    "Quorvel is not running, or its MCP server is turned off. Ask the user to open Quorvel and turn on Settings → "
    "Assistants (MCP).";
constexpr std::string_view kNoAnswerText =
    "Quorvel was opened but its MCP server did not answer in time. Try again in a few seconds.";
constexpr std::string_view kTokenText =
    "Quorvel rejected the bridge's token. Restart Quorvel, or turn the MCP server off and on again.";

struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body{};
};
// The request never reached the application: it may be sent again.
struct NotDelivered {};
// It may have reached it (sent, then no readable answer): never sent again.
struct Lost {};
using Forwarded = std::variant<HttpAnswer, NotDelivered, Lost>;

Forwarded post_to_app(const BridgeContext& context, const std::string& body) {
  const std::optional<Endpoint> endpoint = read_mcp_endpoint_file(context.options.data_dir);
  if (!endpoint) return NotDelivered{};
  const net::HttpClient client(net::HttpClientSettings{.connect_timeout = kConnectTimeout,
                                                       .total_timeout = context.options.read_timeout});
  const net::HttpRequest request{
      .method = "POST",
      .url = fmt::format("http://127.0.0.1:{}/mcp", endpoint->port),
      .headers = {{"Authorization", "Bearer " + endpoint->token}, {"Content-Type", "application/json"}},
      .body = body};
  try {
    net::HttpResponse response = client.send(request);
    HttpAnswer answer{.status = static_cast<std::uint16_t>(response.status())};
    while (const std::optional<std::string> chunk = response.next_chunk()) {
      if (answer.body.size() + chunk->size() > kMaxBridgeReplyBytes) return Lost{};
      answer.body += *chunk;
    }
    return answer;
  } catch (const net::TransportError& error) {
    // Only a connection that was never made proves the request unsent.
    const bool unsent = error.kind() == net::TransportFailureKind::kConnect ||
                        error.kind() == net::TransportFailureKind::kBuild;
    if (unsent) return NotDelivered{};
    return Lost{};
  }
}

// Replays the remembered initialize before `line` when the application now
// answering has not seen it.
Forwarded forward_to_app(BridgeContext& context, const std::string& line) {
  std::optional<std::string> replay;
  {
    std::lock_guard lock(context.mutex);
    if (context.remembered_initialize && !context.initialize_forwarded && *context.remembered_initialize != line) {
      replay = context.remembered_initialize;
    }
  }
  if (replay && std::holds_alternative<HttpAnswer>(post_to_app(context, *replay))) {
    std::lock_guard lock(context.mutex);
    context.initialize_forwarded = true;
  }
  Forwarded result = post_to_app(context, line);
  if (std::holds_alternative<HttpAnswer>(result)) {
    std::lock_guard lock(context.mutex);
    if (context.remembered_initialize == line) context.initialize_forwarded = true;
  }
  return result;
}

Json placeholder_tool(std::string_view text) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = Json::object();
  schema["additionalProperties"] = false;
  Json tool = Json::object();
  tool["name"] = "quorvel_is_not_available";
  tool["description"] = text;
  tool["inputSchema"] = std::move(schema);
  return tool;
}

std::optional<Json> local_answer(const Json& message, const std::string& method, std::string_view text) {
  const Json* id = message.is_object() ? core::find_member(message, "id") : nullptr;
  if (id == nullptr) return std::nullopt;
  if (method == "ping") return jsonrpc_result_response(*id, Json::object());
  if (method == "initialize") {
    const Json* params = core::find_member(message, "params");
    return jsonrpc_result_response(*id, mcp_initialize_result(params != nullptr ? *params : Json()));
  }
  if (method == "tools/list") return jsonrpc_result_response(*id, Json{{"tools", Json::array({placeholder_tool(text)})}});
  if (method == "tools/call") {
    Json content = Json::object();
    content["type"] = "text";
    content["text"] = text;
    Json result = Json::object();
    result["content"] = Json::array({std::move(content)});
    result["isError"] = true;
    return jsonrpc_result_response(*id, std::move(result));
  }
  return jsonrpc_error_response(*id, -32603, std::string(text));
}

// Starts the application once per bridge run and, for the tool methods,
// sends `line` again until it is delivered or the wait is over.
Forwarded launch_and_wait(BridgeContext& context, const std::string& line, const std::string& method, Forwarded first) {
  Clock::time_point start = Clock::now();
  bool launch = false;
  {
    std::lock_guard lock(context.mutex);
    context.initialize_forwarded = false;
    if (!context.launched_at) {
      context.launched_at = start;
      launch = true;
    }
    start = *context.launched_at;
  }
  if (launch && context.options.launcher) context.options.launcher();
  if (method != "tools/list" && method != "tools/call") return first;
  Forwarded result = std::move(first);
  // Tried until delivered or the wait is over, however many attempts that
  // takes; nothing cancels a line once it is read.
  core::run_attempts(
      core::RetrySchedule{.attempts = core::kUnlimitedAttempts, .step = context.options.retry_pause, .growing = false},
      core::CancelToken(), core::sleep_between_attempts, [&](unsigned, bool) {
        result = forward_to_app(context, line);
        const bool waiting = std::holds_alternative<NotDelivered>(result) &&
                             Clock::now() - start < context.options.wait_limit;
        return waiting ? core::AttemptVerdict::kTryAgain : core::AttemptVerdict::kDone;
      });
  return result;
}

}  // namespace

std::optional<Json> handle_bridge_line(BridgeContext& context, const std::string& line) {
  Json message;
  try {
    // As the endpoint reads a body: JSON text is UTF-8.
    if (!core::is_valid_utf8(line)) throw core::JsonReadError("not UTF-8");
    message = core::parse_json(line);
  } catch (const std::exception&) {
    return core::parse_json(kParseErrorReply);
  }
  std::string method;
  if (message.is_object()) {
    if (const Json* given = core::find_member(message, "method"); given != nullptr && given->is_string()) {
      method = given->get<std::string>();
    }
  }
  if (method == "initialize") {
    std::lock_guard lock(context.mutex);
    context.remembered_initialize = line;
    context.initialize_forwarded = false;
  }
  Forwarded result = forward_to_app(context, line);
  if (std::holds_alternative<NotDelivered>(result)) {
    if (load_mcp_settings(context.options.data_dir).enabled) {
      result = launch_and_wait(context, line, method, std::move(result));
    } else {
      std::lock_guard lock(context.mutex);
      context.initialize_forwarded = false;
    }
  }
  if (const auto* answer = std::get_if<HttpAnswer>(&result)) {
    if (answer->status >= 200 && answer->status <= 299) {
      if (core::is_blank(answer->body)) return std::nullopt;
      try {
        return core::parse_json(answer->body);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    const std::string text = answer->status == 401 ? std::string(kTokenText)
                                                   : "Quorvel answered with HTTP " + std::to_string(answer->status) + ".";
    return local_answer(message, method, text);
  }
  bool launched = false;
  {
    std::lock_guard lock(context.mutex);
    launched = context.launched_at.has_value();
  }
  // A request that may have reached the application is never sent twice:
  // a tool call could run twice.
  const bool no_answer = launched || std::holds_alternative<Lost>(result);
  return local_answer(message, method, no_answer ? kNoAnswerText : kNotRunningText);
}

int run_mcp_bridge() {
  BridgeOptions options;
  const char* configured = std::getenv("QUORVEL_MCP_DIR");
  if (configured != nullptr && core::is_valid_utf8(configured) && !core::is_blank(configured)) {
    options.data_dir = configured;
  } else {
    try {
      options.data_dir = platform::app_data_dir();
    } catch (const std::exception&) {
      const std::string_view message = "quorvel mcp: cannot find the app data folder\n";
      (void)!::write(STDERR_FILENO, message.data(), message.size());
      return 1;
    }
  }
  options.launcher = platform::launch_app_detached;
  BridgeContext context(std::move(options));
  std::mutex output_mutex;
  std::counting_semaphore<kMaxWorkers> free_workers(kMaxWorkers);
  // A finished thread keeps its stack until it is joined, so finished
  // workers are joined as new lines come: a bridge that runs for days holds
  // at most the workers of the moment.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers;

  const auto write_reply = [&](const Json& reply) {
    const std::string text = reply.dump() + "\n";
    std::lock_guard lock(output_mutex);
    for (std::size_t written = 0; written < text.size();) {
      const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  };
  const auto start_worker = [&](std::string line) {
    free_workers.acquire();
    std::erase_if(workers, [](Worker& worker) {
      if (!worker.done->load()) return false;
      worker.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back(Worker{.thread = {}, .done = done});
    workers.back().thread = std::thread([&, done, line = std::move(line)] {
      if (const std::optional<Json> reply = handle_bridge_line(context, line)) write_reply(*reply);
      done->store(true);
      free_workers.release();
    });
  };
  // As the endpoint refuses a body past its limit; the line is never kept
  // whole.
  const Json too_long = jsonrpc_error_response(
      Json(), -32600, fmt::format("Invalid request: a message holds at most {} bytes", kMaxBodyBytes));

  std::string pending;
  // True while the rest of a line past the limit is read and dropped.
  bool dropping = false;
  char buffer[65536];
  bool reading = true;
  while (reading) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reading = false;
      if (pending.empty() && !dropping) break;
      pending.push_back('\n');
    } else {
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (dropping || line.size() > kMaxBodyBytes) {
        dropping = false;
        write_reply(too_long);
      } else if (!core::is_blank(line)) {
        start_worker(std::move(line));
      }
    }
    pending.erase(0, std::min(start, pending.size()));
    // One byte more than a line may hold, for its "\r".
    if (dropping || pending.size() > kMaxBodyBytes + 1) {
      dropping = true;
      pending.clear();
    }
  }
  for (auto& worker : workers) worker.thread.join();
  return 0;
}

}  // namespace quorvel::mcp

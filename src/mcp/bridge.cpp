#include "mcp/bridge.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <variant>
#include <vector>

#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"
#include "mcp/mcp_files.hpp"
#include "mcp/protocol.hpp"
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

constexpr int kConnectTimeoutMs = 2'000;
constexpr int kWriteTimeoutSecs = 2;
constexpr std::ptrdiff_t kMaxWorkers = 32;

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

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

bool connect_with_timeout(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd wait{fd, POLLOUT, 0};
    if (::poll(&wait, 1, kConnectTimeoutMs) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  ::fcntl(fd, F_SETFL, flags);
  return true;
}

Forwarded post_to_app(const BridgeContext& context, const std::string& body) {
  const std::optional<Endpoint> endpoint = read_mcp_endpoint_file(context.options.data_dir);
  if (!endpoint) return NotDelivered{};
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NotDelivered{};
  const FdCloser closer(fd);
  if (!connect_with_timeout(fd, endpoint->port)) return NotDelivered{};
  const timeval read_timeout{.tv_sec = context.options.read_timeout.count(), .tv_usec = 0};
  const timeval write_timeout{.tv_sec = kWriteTimeoutSecs, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout);
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint->port) +
                              "\r\nAuthorization: Bearer " + endpoint->token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return Lost{};
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) return Lost{};
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t first_space = answer.find(' ');
  if (first_space == std::string::npos) return Lost{};
  const std::size_t status_end = answer.find_first_of(" \r\n", first_space + 1);
  const std::string_view status_text =
      std::string_view(answer).substr(first_space + 1, status_end == std::string::npos ? std::string::npos : status_end - first_space - 1);
  HttpAnswer parsed;
  const auto [end, error] = std::from_chars(status_text.data(), status_text.data() + status_text.size(), parsed.status);
  if (error != std::errc() || end != status_text.data() + status_text.size()) return Lost{};
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end != std::string::npos) parsed.body = answer.substr(head_end + 4);
  return parsed;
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
  for (;;) {
    result = forward_to_app(context, line);
    if (!std::holds_alternative<NotDelivered>(result)) return result;
    if (Clock::now() - start >= context.options.wait_limit) return result;
    std::this_thread::sleep_for(context.options.retry_pause);
  }
}

}  // namespace

std::optional<Json> handle_bridge_line(BridgeContext& context, const std::string& line) {
  Json message;
  try {
    message = core::parse_json(line);
  } catch (const std::exception&) {
    return core::parse_json(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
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
      const std::optional<Json> reply = handle_bridge_line(context, line);
      if (reply) {
        const std::string text = reply->dump() + "\n";
        std::lock_guard lock(output_mutex);
        for (std::size_t written = 0; written < text.size();) {
          const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
          if (n <= 0) break;
          written += static_cast<std::size_t>(n);
        }
      }
      done->store(true);
      free_workers.release();
    });
  };

  std::string pending;
  char buffer[65536];
  bool reading = true;
  while (reading) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reading = false;
      if (pending.empty()) break;
      pending.push_back('\n');
    } else {
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!core::is_valid_utf8(line)) {
        reading = false;
        break;
      }
      if (!core::is_blank(line)) start_worker(std::move(line));
    }
    pending.erase(0, std::min(start, pending.size()));
  }
  for (auto& worker : workers) worker.thread.join();
  return 0;
}

}  // namespace quorvel::mcp

#include "mcp/http.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <charconv>
#include <functional>
#include <mutex>
#include <thread>

#include "core/ascii_text.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"

namespace quorvel::mcp {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using core::Json;

constexpr std::size_t kHeadPiece = 2'048;
constexpr std::size_t kBodyPiece = 8'192;
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// A worker that cannot hand its answer to a client that stopped reading
// gives up after this long.
constexpr int kSendTimeoutSecs = 15;

McpHttpResponse status_response(std::uint16_t status, std::string reason) {
  return McpHttpResponse{.status = status, .reason = std::move(reason)};
}

std::string header(const McpHttpRequest& request, const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

std::uint64_t parse_content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Every byte compared, so the time taken tells nothing of where they differ.
bool token_matches(std::string_view presented, std::string_view token) {
  if (presented.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i] ^ token[i]);
  }
  return difference == 0;
}

// The first two words of a request line, split at runs of white space.
std::vector<std::string> first_two_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < line.size() && words.size() < 2) {
    if (const std::size_t blank = core::white_space_length_at(line, pos); blank > 0) {
      pos += blank;
      continue;
    }
    const std::size_t start = pos;
    while (pos < line.size() && core::white_space_length_at(line, pos) == 0) ++pos;
    words.emplace_back(line.substr(start, pos - start));
  }
  return words;
}

void send_all_and_close(int fd, const std::string& bytes) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const timeval timeout{.tv_sec = kSendTimeoutSecs, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace

McpHttpRequest parse_http_head(std::string_view head) {
  McpHttpRequest request;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    if (first) {
      const std::vector<std::string> words = first_two_words(line);
      if (!words.empty()) request.method = words[0];
      if (words.size() > 1) request.path = words[1];
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      request.headers[core::ascii_lower(core::trim_unicode_white_space(line.substr(0, colon)))] =
          std::string(core::trim_unicode_white_space(line.substr(colon + 1)));
    }
    pos = end + 2;
  }
  request.content_length = parse_content_length(header(request, "content-length"));
  return request;
}

std::optional<McpHttpResponse> check_http_request(const McpHttpRequest& request, std::string_view token,
                                                  std::uint16_t port) {
  const std::string host = header(request, "host");
  const std::string port_text = std::to_string(port);
  if (!core::equals_ignoring_ascii_case(host, "127.0.0.1:" + port_text) &&
      !core::equals_ignoring_ascii_case(host, "localhost:" + port_text)) {
    return status_response(403, "Forbidden");
  }
  if (request.headers.contains("origin")) return status_response(403, "Forbidden");
  const std::string authorization = header(request, "authorization");
  const std::string_view presented = authorization.size() > 6 && authorization.starts_with("Bearer ")
                                         ? std::string_view(authorization).substr(7)
                                         : std::string_view();
  if (!token_matches(presented, token)) {
    McpHttpResponse refused = status_response(401, "Unauthorized");
    refused.extra_headers.emplace_back("WWW-Authenticate", "Bearer");
    return refused;
  }
  if (request.path != "/mcp") return status_response(404, "Not Found");
  if (request.method != "POST") {
    McpHttpResponse refused = status_response(405, "Method Not Allowed");
    refused.extra_headers.emplace_back("Allow", "POST");
    return refused;
  }
  return std::nullopt;
}

McpHttpResponse answer_http_request(McpServerShared& shared, const McpHttpRequest& request) {
  Json message;
  try {
    // JSON text is UTF-8; other bytes would come back in replies that cannot
    // be written.
    if (!core::is_valid_utf8(request.body)) throw core::JsonReadError("not UTF-8");
    message = core::parse_json(request.body);
  } catch (const std::exception&) {
    McpHttpResponse refused = status_response(400, "Bad Request");
    refused.body = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    return refused;
  }
  std::optional<Json> reply;
  if (message.is_array()) {
    Json replies = Json::array();
    for (const auto& element : message) {
      if (auto one = handle_jsonrpc_message(shared, element)) replies.push_back(std::move(*one));
    }
    if (!replies.empty()) reply = std::move(replies);
  } else {
    reply = handle_jsonrpc_message(shared, message);
  }
  if (!reply) return status_response(202, "Accepted");
  McpHttpResponse answer = status_response(200, "OK");
  // A tool's error text may carry a driver's bytes that are not UTF-8.
  answer.body = reply->dump(-1, ' ', false, Json::error_handler_t::replace);
  return answer;
}

std::string http_response_bytes(const McpHttpResponse& response) {
  std::string bytes = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  if (!response.body.empty()) bytes += "Content-Type: application/json\r\n";
  bytes += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  bytes += "Cache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.extra_headers) bytes += name + ": " + value + "\r\n";
  bytes += "\r\n";
  bytes += response.body;
  return bytes;
}

// The io_context, the acceptor and the count of requests in flight. Shared
// with the workers answering requests, which report back when they end.
struct McpListener::Loop : std::enable_shared_from_this<McpListener::Loop> {
  explicit Loop(const McpEndpointLimits& given) : limits(given), acceptor(io) {}

  McpEndpointLimits limits;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::thread thread{};
  // Keeps the loop's thread running while no accept is pending (the limit
  // of requests in flight is reached and all are with the workers), so that
  // the accept a finishing worker posts still runs.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running{};
  std::shared_ptr<McpServerShared> shared{};
  std::string token{};
  std::uint16_t port = 0;

  // A connection still being read, which a stop closes.
  struct Reading {
    virtual ~Reading() = default;
    virtual void abort() = 0;
  };
  // Used on the loop's thread only, and by the destructor once it has ended.
  std::map<std::uint64_t, std::weak_ptr<Reading>> reading{};
  std::uint64_t next_reading = 0;

  std::mutex mutex;  // guards the three fields below
  std::size_t in_flight = 0;
  bool paused = false;
  bool stopped = false;

  void accept_next();
  void finished();
  void answer(int fd, std::optional<McpHttpRequest> request, std::optional<McpHttpResponse> early);
};

namespace {

// One accepted connection while its request is read.
class Connection : public McpListener::Loop::Reading, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<McpListener::Loop> loop)
      : socket_(std::move(socket)), timer_(loop->io), loop_(std::move(loop)) {}

  void abort() override {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  void start() {
    id_ = loop_->next_reading++;
    loop_->reading[id_] = shared_from_this();
    timer_.expires_after(loop_->limits.read_deadline);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->end_silently();
    });
    read_head();
  }

 private:
  void read_head() {
    socket_.async_read_some(asio::buffer(scratch_, kHeadPiece),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                              if (error || n == 0) return self->end_silently();
                              self->buffer_.append(self->scratch_, n);
                              self->after_head_piece();
                            });
  }

  void after_head_piece() {
    const std::size_t end = buffer_.find(kHeadEnd);
    if (end == std::string::npos) {
      if (buffer_.size() > kMaxHeadBytes) return hand_over(std::nullopt, status_response(431, "Request Header Fields Too Large"));
      return read_head();
    }
    request_ = parse_http_head(std::string_view(buffer_).substr(0, end));
    if (request_.method.empty() || request_.path.empty()) return hand_over(std::nullopt, status_response(400, "Bad Request"));
    if (request_.content_length > kMaxBodyBytes) return hand_over(std::nullopt, status_response(413, "Payload Too Large"));
    request_.body = buffer_.substr(end + kHeadEnd.size());
    buffer_.clear();
    read_body();
  }

  void read_body() {
    if (request_.body.size() >= request_.content_length) {
      request_.body.resize(request_.content_length);
      return hand_over(std::move(request_), std::nullopt);
    }
    socket_.async_read_some(asio::buffer(scratch_, kBodyPiece),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                              if (error || n == 0) return self->end_silently();
                              self->request_.body.append(self->scratch_, n);
                              self->read_body();
                            });
  }

  void hand_over(std::optional<McpHttpRequest> request, std::optional<McpHttpResponse> early) {
    if (done_) return;
    done_ = true;
    loop_->reading.erase(id_);
    timer_.cancel();
    boost::system::error_code ignored;
    const int fd = socket_.release(ignored);
    loop_->answer(fd, std::move(request), std::move(early));
  }

  void end_silently() {
    if (done_) return;
    done_ = true;
    loop_->reading.erase(id_);
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
    loop_->finished();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<McpListener::Loop> loop_;
  char scratch_[kBodyPiece];
  std::string buffer_{};
  McpHttpRequest request_{};
  std::uint64_t id_ = 0;
  bool done_ = false;
};

}  // namespace

void McpListener::Loop::accept_next() {
  {
    std::lock_guard lock(mutex);
    if (stopped) return;
    if (in_flight >= limits.max_in_flight) {
      paused = true;
      return;
    }
  }
  acceptor.async_accept([self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
    // An accept error ends the loop and closes the listener; the server is
    // started again only by turning it off and on.
    if (error) {
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
      return;
    }
    {
      std::lock_guard lock(self->mutex);
      ++self->in_flight;
    }
    std::make_shared<Connection>(std::move(socket), self)->start();
    self->accept_next();
  });
}

void McpListener::Loop::finished() {
  std::lock_guard lock(mutex);
  --in_flight;
  if (!paused || stopped) return;
  paused = false;
  asio::post(io, [self = shared_from_this()] { self->accept_next(); });
}

void McpListener::Loop::answer(int fd, std::optional<McpHttpRequest> request, std::optional<McpHttpResponse> early) {
  shared->host.runtime().spawn([self = shared_from_this(), fd, request = std::move(request), early = std::move(early)] {
    std::optional<std::string> bytes;
    try {
      if (early) {
        bytes = http_response_bytes(*early);
      } else if (auto refused = check_http_request(*request, self->token, self->port)) {
        bytes = http_response_bytes(*refused);
      } else {
        bytes = http_response_bytes(answer_http_request(*self->shared, *request));
      }
    } catch (const std::exception& error) {
      // The connection is closed without an answer; its slot must still be
      // freed, or the endpoint would stop accepting once all are lost.
      core::log_line("mcp", std::string("request failed: ") + error.what());
    }
    if (bytes) {
      send_all_and_close(fd, *bytes);
    } else {
      ::close(fd);
    }
    self->finished();
  });
}

McpListener::McpListener(const McpEndpointLimits& limits) : loop_(std::make_shared<Loop>(limits)) {
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  boost::system::error_code error;
  for (const std::uint16_t port : {limits.preferred_port, std::uint16_t{0}}) {
    error.clear();
    loop_->acceptor.open(tcp::v4(), error);
    if (!error) loop_->acceptor.bind(tcp::endpoint(loopback, port), error);
    if (!error) loop_->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) break;
    boost::system::error_code ignored;
    loop_->acceptor.close(ignored);
  }
  if (error) throw std::system_error(error.value(), std::system_category(), error.message());
  port_ = loop_->acceptor.local_endpoint().port();
  loop_->port = port_;
}

void McpListener::start(std::shared_ptr<McpServerShared> shared, std::string token) {
  loop_->shared = std::move(shared);
  loop_->token = std::move(token);
  loop_->accept_next();
  loop_->keep_running.emplace(loop_->io.get_executor());
  loop_->thread = std::thread([loop = loop_] { loop->io.run(); });
}

McpListener::~McpListener() {
  {
    std::lock_guard lock(loop_->mutex);
    loop_->stopped = true;
  }
  loop_->keep_running.reset();
  loop_->io.stop();
  if (loop_->thread.joinable()) loop_->thread.join();
  // The loop's thread has ended: close the listener and the connections
  // still being read (without an answer), and let their handlers finish so
  // that nothing keeps the loop alive. Requests already handed to workers
  // keep it until they are answered.
  boost::system::error_code ignored;
  loop_->acceptor.close(ignored);
  for (auto& [id, open] : loop_->reading) {
    if (auto connection = open.lock()) connection->abort();
  }
  loop_->io.restart();
  loop_->io.run();
}

}  // namespace quorvel::mcp

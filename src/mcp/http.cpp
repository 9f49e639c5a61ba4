#include "mcp/http.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "mcp/http_answer.hpp"
#include "mcp/request_head.hpp"

namespace quorvel::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using RequestParser = http::request_parser<http::string_body>;

constexpr std::size_t kReadPiece = 8'192;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// A worker that cannot hand its answer to a client that stopped reading
// gives up after this long.
constexpr int kSendTimeoutSecs = 15;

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

McpHttpResponse parse_failure_response(const beast::error_code& error) {
  if (error == http::error::header_limit) return status_response(431, "Request Header Fields Too Large");
  if (error == http::error::body_limit) return status_response(413, "Payload Too Large");
  return status_response(400, "Bad Request");
}

McpRequestHead head_of(const RequestParser& parser) {
  const auto& message = parser.get();
  McpRequestHead head{.method = std::string(message.method_string()),
                      .target = std::string(message.target()),
                      .version = message.version()};
  for (const auto& field : message) head.fields.emplace_back(field.name_string(), field.value());
  return head;
}

}  // namespace

// The io_context, the acceptor, the connections it reads and the places of
// requests in flight. Shared with the workers answering requests, which
// give their place back when they end.
struct McpListener::Loop : std::enable_shared_from_this<McpListener::Loop> {
  explicit Loop(const McpEndpointLimits& given) : limits(given), acceptor(io) {}

  McpEndpointLimits limits;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::thread thread{};
  // Keeps the loop's thread running after an accept error closed the
  // listener, so that the places given back still reach the waiting.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running{};
  std::shared_ptr<McpServerShared> shared{};
  std::string token{};
  std::uint16_t port = 0;

  // A connection the loop reads, refuses or holds waiting for a place.
  struct Open {
    virtual ~Open() = default;
    // Closes the socket; the handlers pending then end the connection.
    virtual void abort() = 0;
    // Ends the connection now, without an answer.
    virtual void evict() = 0;
    // The connection now holds a place: its body is read.
    virtual void take_place() = 0;
  };
  // Used on the loop's thread only, and by the destructor once it has ended.
  std::map<std::uint64_t, std::weak_ptr<Open>> open{};  // every one, which a stop closes
  std::uint64_t next_id = 0;
  std::list<std::weak_ptr<Open>> unchecked{};       // head not checked yet, oldest first
  std::deque<std::shared_ptr<Open>> waiting{};      // head checked, in arrival order

  std::mutex mutex;  // guards the two fields below
  std::size_t in_flight = 0;
  bool stopped = false;

  void accept_next();
  // Closes the oldest connections whose head is still unchecked until one
  // more fits.
  void make_room_for_unchecked();
  void ask_for_place(std::shared_ptr<Open> connection);
  void grant_places();
  // From any thread.
  void give_back_place();
  void answer(int fd, std::string body);
};

namespace {

// One accepted connection until its body is handed to a worker.
class Connection : public McpListener::Loop::Open, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<McpListener::Loop> loop)
      : socket_(std::move(socket)), timer_(loop->io), loop_(std::move(loop)) {
    parser_.header_limit(kMaxHeadBytes);
    parser_.body_limit(kMaxBodyBytes);
    parser_.eager(false);
  }

  void start() {
    id_ = loop_->next_id++;
    loop_->open[id_] = weak_from_this();
    loop_->make_room_for_unchecked();
    unchecked_at_ = loop_->unchecked.insert(loop_->unchecked.end(), weak_from_this());
    arm_deadline();
    read_head();
  }

  void abort() override {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  void evict() override { end(); }

  void take_place() override {
    holds_place_ = true;
    arm_deadline();
    if (parser_.is_done()) return hand_over();
    if (!expects_continue_) return read_body();
    asio::async_write(socket_, asio::buffer(kContinue),
                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                        if (error) return self->end();
                        self->read_body();
                      });
  }

 private:
  void arm_deadline() {
    timer_.expires_after(loop_->limits.read_deadline);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->end();
    });
  }

  void read_head() {
    socket_.async_read_some(buffer_.prepare(kReadPiece),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                              if (error) return self->end();
                              self->buffer_.commit(n);
                              self->parse_head();
                            });
  }

  // Beast reads the head as it was sent: nothing is rewritten before it.
  void parse_head() {
    beast::error_code error = http::error::need_more;
    const std::size_t used = parser_.put(buffer_.data(), error);
    buffer_.consume(used);
    head_bytes_ += used;
    // The parser's own limit counts the request line and the fields apart.
    if (head_bytes_ + (parser_.is_header_done() ? 0 : buffer_.size()) > kMaxHeadBytes) {
      return refuse(status_response(431, "Request Header Fields Too Large"));
    }
    if (error == http::error::need_more) return read_head();
    if (error) return refuse(parse_failure_response(error));
    const McpRequestHead head = head_of(parser_);
    if (auto refused = check_request_head(head, loop_->token, loop_->port)) return refuse(std::move(*refused));
    expects_continue_ = expects_continue(head);
    loop_->unchecked.erase(unchecked_at_);
    checked_ = true;
    // Waiting for a place is not reading: the deadline starts again with it.
    timer_.cancel();
    loop_->ask_for_place(shared_from_this());
  }

  void read_body() {
    http::async_read(socket_, buffer_, parser_,
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                       if (error == http::error::body_limit) {
                         return self->refuse(status_response(413, "Payload Too Large"));
                       }
                       if (error) return self->end();
                       self->hand_over();
                     });
  }

  // Answers on the loop's thread, then reads and drops what the client
  // still sends until it closes or the deadline passes: closing with bytes
  // unread would reset the connection, and the client could lose the answer.
  void refuse(McpHttpResponse response) {
    auto bytes = std::make_shared<std::string>(http_response_bytes(response));
    asio::async_write(socket_, asio::buffer(*bytes),
                      [self = shared_from_this(), bytes](const boost::system::error_code& error, std::size_t) {
                        if (error) return self->end();
                        boost::system::error_code ignored;
                        self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                        self->drain();
                      });
  }

  void drain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(kReadPiece),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (error) return self->end();
                              self->drain();
                            });
  }

  void hand_over() {
    done_ = true;
    loop_->open.erase(id_);
    timer_.cancel();
    boost::system::error_code ignored;
    const int fd = socket_.release(ignored);
    // The worker gives the place back once it has answered.
    loop_->answer(fd, std::move(parser_.get().body()));
  }

  void end() {
    if (done_) return;
    done_ = true;
    loop_->open.erase(id_);
    if (!checked_) loop_->unchecked.erase(unchecked_at_);
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
    if (holds_place_) loop_->give_back_place();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<McpListener::Loop> loop_;
  beast::flat_buffer buffer_{};
  RequestParser parser_{};
  std::size_t head_bytes_ = 0;
  std::uint64_t id_ = 0;
  std::list<std::weak_ptr<McpListener::Loop::Open>>::iterator unchecked_at_{};
  bool checked_ = false;
  bool expects_continue_ = false;
  bool holds_place_ = false;
  bool done_ = false;
};

}  // namespace

void McpListener::Loop::accept_next() {
  acceptor.async_accept([self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
    // An accept error ends the loop and closes the listener; the server is
    // started again only by turning it off and on.
    if (error) {
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
      return;
    }
    std::make_shared<Connection>(std::move(socket), self)->start();
    self->accept_next();
  });
}

void McpListener::Loop::make_room_for_unchecked() {
  while (!unchecked.empty() && unchecked.size() >= std::max<std::size_t>(limits.max_unchecked_connections, 1)) {
    // Ending the connection takes it off the list.
    if (const auto oldest = unchecked.front().lock()) {
      oldest->evict();
    } else {
      unchecked.pop_front();
    }
  }
}

void McpListener::Loop::ask_for_place(std::shared_ptr<Open> connection) {
  waiting.push_back(std::move(connection));
  grant_places();
}

void McpListener::Loop::grant_places() {
  while (!waiting.empty()) {
    {
      std::lock_guard lock(mutex);
      if (stopped || in_flight >= limits.max_in_flight) return;
      ++in_flight;
    }
    const std::shared_ptr<Open> next = std::move(waiting.front());
    waiting.pop_front();
    next->take_place();
  }
}

void McpListener::Loop::give_back_place() {
  std::lock_guard lock(mutex);
  --in_flight;
  if (stopped) return;
  asio::post(io, [self = shared_from_this()] { self->grant_places(); });
}

void McpListener::Loop::answer(int fd, std::string body) {
  shared->host.runtime().spawn([self = shared_from_this(), fd, body = std::move(body)] {
    std::optional<std::string> bytes;
    try {
      bytes = http_response_bytes(answer_http_body(*self->shared, body, self->limits));
    } catch (const std::exception& error) {
      // The connection is closed without an answer; its place must still be
      // given back, or the endpoint would stop answering once all are lost.
      core::log_line("mcp", std::string("request failed: ") + error.what());
    }
    if (bytes) {
      send_all_and_close(fd, *bytes);
    } else {
      ::close(fd);
    }
    self->give_back_place();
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
  // The loop's thread has ended: close the listener and every connection
  // (without an answer), and let their handlers finish so that nothing
  // keeps the loop alive. Requests already handed to workers keep it until
  // they are answered.
  boost::system::error_code ignored;
  loop_->acceptor.close(ignored);
  for (auto& [id, open] : loop_->open) {
    if (auto connection = open.lock()) connection->abort();
  }
  loop_->waiting.clear();
  loop_->io.restart();
  loop_->io.run();
}

}  // namespace quorvel::mcp

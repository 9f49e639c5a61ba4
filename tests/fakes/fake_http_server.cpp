#include "fakes/fake_http_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <set>

namespace quorvel::fakes {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

struct FakeHttpServer::Shared {
  asio::io_context io{};
  tcp::acceptor acceptor{io};
  mutable std::mutex mutex{};  // guards the members below
  mutable std::condition_variable changed{};
  std::map<std::string, std::deque<FakeHttpStep>> scripts{};
  std::vector<RecordedRequest> requests{};
  std::set<std::string> released{};
  std::size_t hangups = 0;
  FakeHttpHandler handler{};
};

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

std::string head_of(const FakeHttpStep& step) {
  std::size_t length = 0;
  for (const FakeHttpChunk& chunk : step.chunks) length += chunk.bytes.size();
  if (step.hang || step.close_mid_body) length += 100;
  std::string head = "HTTP/1.1 " + std::to_string(step.status) + " Scripted\r\n";
  for (const auto& [name, value] : step.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  return head;
}

asio::awaitable<void> wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> wait_released(FakeHttpServer::Shared* shared, const std::string& name) {
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->released.contains(name)) co_return;
    }
    co_await wait(std::chrono::milliseconds(2));
  }
}

// Reads until the client closes its end; the body never comes.
asio::awaitable<void> await_client_close(tcp::socket& socket, FakeHttpServer::Shared* shared) {
  char byte = 0;
  boost::system::error_code error;
  while (!error) {
    co_await socket.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, error));
  }
  {
    std::lock_guard lock(shared->mutex);
    ++shared->hangups;
  }
  shared->changed.notify_all();
}

// The request's answer: its path's next scripted step, else the handler's,
// else 404. Records the request.
FakeHttpStep next_step(FakeHttpServer::Shared* shared, RecordedRequest recorded) {
  std::optional<FakeHttpStep> step;
  FakeHttpHandler handler;
  {
    std::lock_guard lock(shared->mutex);
    auto& queue = shared->scripts[path_of(recorded.target)];
    if (!queue.empty()) {
      step = std::move(queue.front());
      queue.pop_front();
    }
    handler = shared->handler;
    shared->requests.push_back(recorded);
  }
  shared->changed.notify_all();
  if (!step && handler) step = handler(recorded);
  if (!step) step = FakeHttpStep::json(404, R"({"detail":"no script for this path"})");
  return std::move(*step);
}

// Bodies of any size: a first synchronisation pushes megabytes.
asio::awaitable<http::request<http::string_body>> read_request(tcp::socket& socket) {
  boost::beast::flat_buffer buffer;
  auto parser = std::make_unique<http::request_parser<http::string_body>>();
  parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  co_await http::async_read(socket, buffer, *parser, asio::use_awaitable);
  co_return parser->release();
}

asio::awaitable<void> serve(tcp::socket socket, FakeHttpServer::Shared* shared) {
  const http::request<http::string_body> request = co_await read_request(socket);

  RecordedRequest recorded{.method = std::string(request.method_string()),
                           .target = std::string(request.target()),
                           .body = request.body(),
                           .received = std::chrono::steady_clock::now()};
  for (const auto& field : request) recorded.headers[lower(std::string(field.name_string()))] = field.value();
  const FakeHttpStep step = next_step(shared, std::move(recorded));
  co_await wait(step.head_delay);
  co_await asio::async_write(socket, asio::buffer(head_of(step)), asio::use_awaitable);
  for (const FakeHttpChunk& chunk : step.chunks) {
    co_await wait(chunk.delay);
    if (!chunk.await_release.empty()) co_await wait_released(shared, chunk.await_release);
    co_await asio::async_write(socket, asio::buffer(chunk.bytes), asio::use_awaitable);
  }
  if (step.hang) co_await await_client_close(socket, shared);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_all(FakeHttpServer::Shared* shared) {
  for (;;) {
    tcp::socket socket = co_await shared->acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(shared->io, serve(std::move(socket), shared), [](std::exception_ptr) {});
  }
}

}  // namespace

FakeHttpStep FakeHttpStep::json(int status, std::string body) {
  return FakeHttpStep{.status = status,
                      .headers = {{"Content-Type", "application/json"}},
                      .chunks = {FakeHttpChunk{.bytes = std::move(body)}}};
}

FakeHttpStep FakeHttpStep::event_stream(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
  FakeHttpStep step{.status = 200, .headers = {{"Content-Type", "text/event-stream"}}};
  for (std::string& piece : pieces) step.chunks.push_back(FakeHttpChunk{.delay = gap, .bytes = std::move(piece)});
  return step;
}

std::string RecordedRequest::header(const std::string& lower_case_name) const {
  const auto found = headers.find(lower_case_name);
  return found == headers.end() ? "" : found->second;
}

FakeHttpServer::FakeHttpServer() : shared_(std::make_unique<Shared>()) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  shared_->acceptor.open(endpoint.protocol());
  shared_->acceptor.bind(endpoint);
  shared_->acceptor.listen();
  port_ = shared_->acceptor.local_endpoint().port();
  asio::co_spawn(shared_->io, accept_all(shared_.get()), [](std::exception_ptr) {});
  thread_ = std::thread([shared = shared_.get()] { shared->io.run(); });
}

FakeHttpServer::~FakeHttpServer() {
  shared_->io.stop();
  thread_.join();
  // The pending coroutines (a hanging answer, the accept loop) die with the
  // io_context, which closes their sockets.
  shared_.reset();
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::script(const std::string& path, std::vector<FakeHttpStep> steps) {
  std::lock_guard lock(shared_->mutex);
  auto& queue = shared_->scripts[path];
  for (FakeHttpStep& step : steps) queue.push_back(std::move(step));
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

std::vector<RecordedRequest> FakeHttpServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (RecordedRequest& request : requests()) {
    if (path_of(request.target) == path) matching.push_back(std::move(request));
  }
  return matching;
}

bool FakeHttpServer::await_requests(const std::string& path, std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, wait, [&] {
    return static_cast<std::size_t>(std::count_if(shared_->requests.begin(), shared_->requests.end(),
                                                  [&](const RecordedRequest& r) { return path_of(r.target) == path; })) >= count;
  });
}

void FakeHttpServer::set_handler(FakeHttpHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->handler = std::move(handler);
}

void FakeHttpServer::release(const std::string& name) {
  std::lock_guard lock(shared_->mutex);
  shared_->released.insert(name);
}

bool FakeHttpServer::await_hangups(std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, wait, [&] { return shared_->hangups >= count; });
}

}  // namespace quorvel::fakes

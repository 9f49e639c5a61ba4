#include "fakes/fake_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <list>
#include <set>
#include <stdexcept>

namespace quorvel::fakes {

namespace http = boost::beast::http;

// Served on plain threads over blocking sockets, with Beast's parser fed by
// hand: no Boost.Asio I/O runs here, so ThreadSanitizer sees every hand-over
// between the server's threads and the test's (Asio's handler fences are
// invisible to it). One thread accepts; each connection has a thread of its
// own, so a held or hanging answer never delays another.
struct FakeHttpServer::Shared {
  int listener = -1;
  // Written once at shutdown: every poll below also watches its read end,
  // so a blocked accept, read or write wakes at once.
  int stop_pipe[2] = {-1, -1};
  mutable std::mutex mutex{};  // guards the members below
  mutable std::condition_variable changed{};
  bool stopping = false;
  std::map<std::string, std::deque<FakeHttpStep>> scripts{};
  std::vector<RecordedRequest> requests{};
  std::set<std::string> released{};
  std::size_t hangups = 0;
  std::size_t connections_accepted = 0;
  FakeHttpHandler handler{};
  // Held through each call of the handler: one request at a time, as its
  // contract says.
  std::mutex handler_mutex{};
  // The connection threads, each with its flag set when it has ended.
  struct Connection {
    std::thread thread{};
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::list<Connection> connections{};
};

namespace {

using Shared = FakeHttpServer::Shared;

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
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  // A body that never ends whole leaves nothing to keep the connection for.
  if (step.hang || step.close_mid_body) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Waits until `fd` is ready for `events`; false once the server stops.
bool wait_ready(const Shared& shared, int fd, short events) {
  for (;;) {
    pollfd watched[2] = {{fd, events, 0}, {shared.stop_pipe[0], POLLIN, 0}};
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || watched[1].revents != 0) return false;
    return true;
  }
}

// Waits `delay`; false when the server stops first.
bool wait_for(Shared& shared, std::chrono::milliseconds delay) {
  std::unique_lock lock(shared.mutex);
  return !shared.changed.wait_for(lock, delay, [&] { return shared.stopping; });
}

// Waits until the test releases `name`; false when the server stops first.
bool wait_released(Shared& shared, const std::string& name) {
  std::unique_lock lock(shared.mutex);
  shared.changed.wait(lock, [&] { return shared.stopping || shared.released.contains(name); });
  return !shared.stopping;
}

// Writes all of `bytes`; false when the client has gone or the server stops.
bool write_all(const Shared& shared, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!wait_ready(shared, fd, POLLOUT)) return false;
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads the next bytes into `into`; false at the end of the stream, on an
// error, or when the server stops.
bool read_some(const Shared& shared, int fd, std::string& into) {
  for (;;) {
    if (!wait_ready(shared, fd, POLLIN)) return false;
    char buffer[65536];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

// The request, of any body size (a first synchronisation pushes megabytes);
// none when the client goes first or sends something Beast cannot parse.
std::optional<http::request<http::string_body>> read_request(const Shared& shared, int fd) {
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  std::string pending;
  while (!parser.is_done()) {
    boost::beast::error_code error;
    if (pending.empty()) {
      if (!read_some(shared, fd, pending)) return std::nullopt;
    }
    const std::size_t used = parser.put(boost::asio::const_buffer(pending.data(), pending.size()), error);
    pending.erase(0, used);
    if (error == http::error::need_more) {
      if (!read_some(shared, fd, pending)) return std::nullopt;
    } else if (error) {
      return std::nullopt;
    }
  }
  return parser.release();
}

// The request's answer: its path's next scripted step, else the handler's,
// else 404. Records the request.
FakeHttpStep next_step(Shared& shared, RecordedRequest recorded) {
  std::optional<FakeHttpStep> step;
  FakeHttpHandler handler;
  {
    std::lock_guard lock(shared.mutex);
    auto& queue = shared.scripts[path_of(recorded.target)];
    if (!queue.empty()) {
      step = std::move(queue.front());
      queue.pop_front();
    }
    handler = shared.handler;
    shared.requests.push_back(recorded);
  }
  shared.changed.notify_all();
  if (!step && handler) {
    std::lock_guard serialised(shared.handler_mutex);
    step = handler(recorded);
  }
  if (!step) step = FakeHttpStep::json(404, R"({"detail":"no script for this path"})");
  return std::move(*step);
}

// Reads until the client closes its end (the body never comes) and counts
// the hang-up; nothing when the server stops first.
void await_client_close(Shared& shared, int fd) {
  std::string ignored;
  while (read_some(shared, fd, ignored)) ignored.clear();
  std::lock_guard lock(shared.mutex);
  if (shared.stopping) return;
  ++shared.hangups;
  shared.changed.notify_all();
}

// Answers one request; false when the connection must not serve another
// (the client went, the answer was cut or held, the step closes it, or the
// server stops).
bool serve_one(Shared& shared, int fd) {
  const std::optional<http::request<http::string_body>> request = read_request(shared, fd);
  if (!request) return false;
  RecordedRequest recorded{.method = std::string(request->method_string()),
                           .target = std::string(request->target()),
                           .body = request->body(),
                           .received = std::chrono::steady_clock::now()};
  for (const auto& field : *request) recorded.headers[lower(std::string(field.name_string()))] = field.value();
  const FakeHttpStep step = next_step(shared, std::move(recorded));
  if (!wait_for(shared, step.head_delay) || !write_all(shared, fd, head_of(step))) return false;
  for (const FakeHttpChunk& chunk : step.chunks) {
    if (!wait_for(shared, chunk.delay)) return false;
    if (!chunk.await_release.empty() && !wait_released(shared, chunk.await_release)) return false;
    if (!write_all(shared, fd, chunk.bytes)) return false;
  }
  if (step.hang) await_client_close(shared, fd);
  return !step.hang && !step.close_mid_body && !step.close_after_answer && request->keep_alive();
}

// Serves the requests of one connection, kept open between them as an
// HTTP/1.1 server does.
void serve(Shared& shared, int fd) {
  while (serve_one(shared, fd)) {
  }
  ::shutdown(fd, SHUT_RDWR);
}

// Joins the connection threads that have ended. Called on the accepting
// thread, the only one that adds to the list.
void reap_ended(Shared& shared) {
  for (auto it = shared.connections.begin(); it != shared.connections.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = shared.connections.erase(it);
    } else {
      ++it;
    }
  }
}

void accept_all(Shared& shared) {
  while (wait_ready(shared, shared.listener, POLLIN)) {
    const int fd = ::accept4(shared.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(shared.mutex);
      ++shared.connections_accepted;
    }
    reap_ended(shared);
    Shared::Connection& connection = shared.connections.emplace_back();
    connection.thread = std::thread([&shared, fd, done = connection.done] {
      serve(shared, fd);
      ::close(fd);
      done->store(true);
    });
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
  Shared& shared = *shared_;
  if (::pipe2(shared.stop_pipe, O_CLOEXEC) != 0) throw std::runtime_error("fake http server: pipe failed");
  shared.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (shared.listener < 0 || ::bind(shared.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(shared.listener, SOMAXCONN) != 0 ||
      ::getsockname(shared.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("fake http server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([&shared] { accept_all(shared); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  const char stop = 's';
  while (::write(shared_->stop_pipe[1], &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  // The accepting thread has ended, so nothing adds to the list any more.
  for (Shared::Connection& connection : shared_->connections) connection.thread.join();
  ::close(shared_->listener);
  ::close(shared_->stop_pipe[0]);
  ::close(shared_->stop_pipe[1]);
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
  {
    std::lock_guard lock(shared_->mutex);
    shared_->released.insert(name);
  }
  shared_->changed.notify_all();
}

bool FakeHttpServer::await_hangups(std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, wait, [&] { return shared_->hangups >= count; });
}

std::size_t FakeHttpServer::connections_accepted() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->connections_accepted;
}

}  // namespace quorvel::fakes

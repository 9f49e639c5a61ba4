#pragma once
// A loopback HTTP/1.1 server standing in for the cloud API and the model
// providers. Each test starts its own on 127.0.0.1, port 0, served on plain
// threads (one accepting, one per connection, which it keeps open between
// requests) over blocking sockets, so that ThreadSanitizer sees all of it; it
// records every request and answers each path from a bounded script of
// steps, in order. A path with no step left answers 404.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::fakes {

struct FakeHttpChunk {
  std::chrono::milliseconds delay{0};  // waited before the chunk is written
  std::string bytes{};
  // When set, the chunk also waits until the test releases this name.
  std::string await_release{};
};

// One scripted answer.
struct FakeHttpStep {
  int status = 200;
  // Waited before the status line is written: a server slow to answer.
  std::chrono::milliseconds head_delay{0};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::vector<FakeHttpChunk> chunks{};
  // After the chunks, keep the connection open without finishing the body,
  // until the client hangs up (counted, see await_hangups) or the server
  // stops.
  bool hang = false;
  // Announce more body than is sent, then close: the body ends early.
  bool close_mid_body = false;
  // Close the connection once the answer is written, without announcing it:
  // a server ending a kept connection while the client holds it idle.
  bool close_after_answer = false;

  static FakeHttpStep json(int status, std::string body);
  // "text/event-stream" with each piece written `gap` after the one before.
  static FakeHttpStep event_stream(std::vector<std::string> pieces, std::chrono::milliseconds gap = {});
};

struct RecordedRequest {
  std::string method{};
  std::string target{};
  std::map<std::string, std::string> headers{};  // names in lower case
  std::string body{};
  std::chrono::steady_clock::time_point received{};

  std::string header(const std::string& lower_case_name) const;
};

// Answers a request that no scripted step is left for; none gives the 404.
// Called on a connection's thread, one request at a time.
using FakeHttpHandler = std::function<std::optional<FakeHttpStep>(const RecordedRequest&)>;

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base_url() const;
  // Appends steps to the script of `path` (the target without its query).
  // Scripted steps go before the handler.
  void script(const std::string& path, std::vector<FakeHttpStep> steps);
  // What answers once a path's script is used up (stateful stand-ins).
  void set_handler(FakeHttpHandler handler);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  // Waits until `count` requests to `path` have arrived; false when fewer
  // did within `wait`.
  bool await_requests(const std::string& path, std::size_t count, std::chrono::milliseconds wait) const;
  // Lets the chunks waiting on `name` go out.
  void release(const std::string& name);
  // Waits until clients have closed `count` hanging answers; false when
  // fewer did within `wait`.
  bool await_hangups(std::size_t count, std::chrono::milliseconds wait) const;
  // How many TCP connections clients have opened to the server so far.
  std::size_t connections_accepted() const;

  struct Shared;

 private:
  std::unique_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace quorvel::fakes

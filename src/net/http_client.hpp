#pragma once
// One HTTP/1.1 exchange at a time over libcurl, for the cloud API and the
// model providers. A client that reuses connections sends on the connection
// (and resumes the TLS session) an earlier exchange with the same host left
// open, else every exchange opens its own; the caller's thread drives the
// transfer, so the body arrives as chunks while it is read, and a cancel
// token wakes a waiting transfer and closes it.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel.hpp"

namespace quorvel::net {

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{15'000};
  // From the start of sending until the body has been read; zero: no limit.
  std::chrono::milliseconds total_timeout{45'000};
  std::chrono::seconds keep_alive{30};
  // Keep the connection of an exchange whose body was read to its end for
  // the next exchange with the same scheme, host and port. A cancelled,
  // failed or unread exchange closes its connection either way.
  bool reuse_connections = false;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};
  std::optional<std::string> body{};
};

// Why an exchange failed below the HTTP level.
enum class TransportFailureKind {
  kBuild,      // the request could not be made (a URL that is not valid, an unsupported scheme)
  kConnect,    // no connection could be established
  kTimeout,    // a time limit ran out
  kSend,       // the connection failed while sending or awaiting the answer
  kBody,       // the connection failed while the body was read
  kCancelled,  // the caller's cancel token fired
};

class TransportError : public std::runtime_error {
 public:
  TransportError(TransportFailureKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  TransportFailureKind kind() const { return kind_; }

 private:
  TransportFailureKind kind_;
};

// An answer whose status and headers have arrived; the body is read from it.
class HttpResponse {
 public:
  struct Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  // The value of the first header named `name` (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // The next piece of the body as it came off the wire; none at its end.
  // Throws TransportError.
  std::optional<std::string> next_chunk();
  // The rest of the body. Throws TransportError.
  std::string read_all();

 private:
  std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings = {});

  // Sends `request` and waits for the answer's status and headers. Throws
  // TransportError; `cancel` firing at any point (also later, while the body
  // is read) ends the transfer with kCancelled.
  HttpResponse send(const HttpRequest& request, const core::CancelToken& cancel = core::CancelToken()) const;

 private:
  HttpClientSettings settings_;
};

// True when `url` is https, or http to a loopback host (127.0.0.0/8, ::1,
// localhost): the only places a bearer token or a key may go.
bool is_private_channel_url(std::string_view url);

// A short name of the TLS implementation in use, for diagnostic lines.
std::string tls_backend_label();

}  // namespace quorvel::net

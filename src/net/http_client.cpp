/*
 * Runs HTTP exchanges over libcurl's multi interface on the caller's own thread. send prepares a
 * Transfer, pumps it until the final headers are in and hands it to an HttpResponse; next_chunk
 * then pumps the same Transfer for the body. libcurl's callbacks fill the status, headers and
 * chunk queue during a pump, so those need no lock, while the atomic cancel flag may be set from
 * another thread. When the response is destroyed, its handles are either kept for a later exchange
 * with the same origin or closed.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/ascii_text.hpp"
#include "net/idle_transfers.hpp"

namespace quorvel::net {
namespace {

// libcurl's global setup must be done before other calls use it; call_once makes threads that
// arrive together wait until it has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (core::ascii_lower(a[i]) != core::ascii_lower(b[i])) return false;
  }
  return true;
}

// Returns a view into the caller's buffer. A bare "\r\n" becomes empty, which is how on_header
// recognises the end of a header block.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

// Lives on the heap behind a unique_ptr, so its address stays the same when the HttpResponse
// moves. libcurl's options and the cancel callback hold raw pointers to it and rely on that.
struct HttpResponse::Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // Where the handles go back for the next exchange; none: they are closed.
  std::optional<std::string> keep_for_origin{};
  curl_slist* request_headers = nullptr;
  std::string request_body{};
  char error_text[CURL_ERROR_SIZE] = {};

  int status = 0;
  HttpHeaders headers{};
  // Set at the end of a final header block or at the first body bytes. send waits for it, and
  // failure uses it to tell kSend from kBody.
  bool headers_done = false;
  std::deque<std::string> chunks{};
  bool finished = false;
  CURLcode result = CURLE_OK;

  std::atomic<bool> cancelled{false};
  core::CancelRegistration cancel_registration{};

  ~Transfer() {
    // First, so that no cancel wakes a multi handle being torn down or kept.
    cancel_registration = core::CancelRegistration();
    // Either handle can be null when send failed to create it. An easy handle has to leave its
    // multi handle before it is reset or closed.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    // Only a transfer that ended whole leaves its connection fit for the
    // next request; one cancelled, failed or left unread is closed with it.
    if (keep_for_origin && finished && result == CURLE_OK && !cancelled.load()) {
      // The options point into this record; reset keeps the connection and
      // the TLS session.
      curl_easy_reset(easy);
      // Both handles are kept as a pair because the open connection sits in the multi handle's
      // pool.
      keep_idle_transfer(*keep_for_origin, TransferHandles{.multi = multi, .easy = easy});
    } else {
      close_transfer_handles(TransferHandles{.multi = multi, .easy = easy});
    }
    // Freed last: libcurl does not copy the list, so the easy handle refers to it until it is
    // reset or closed.
    if (request_headers) curl_slist_free_all(request_headers);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new header block (after an interim 1xx answer) starts afresh.
      transfer.headers.clear();
      const auto space = line.find(' ');
      // For "HTTP/1.1 200 OK" the space is at index 8, so the three characters from index 9 give
      // 200. A line without a space gives 0.
      transfer.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    } else if (trim_line(line).empty()) {
      // The blank line after a 100 answer does not count, so send goes on waiting for the final
      // status.
      if (transfer.status >= 200) transfer.headers_done = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Splits at the first colon, so "Date: 10:30" keeps "10:30" whole. Repeated names stay as
      // separate entries in order of arrival.
      transfer.headers.emplace_back(std::string(trim_line(line.substr(0, colon))),
                                    std::string(trim_line(line.substr(colon + 1))));
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    transfer.headers_done = true;
    // Copied, since libcurl's buffer is valid only during the callback.
    transfer.chunks.emplace_back(data, size * count);
    return size * count;
  }

  // Maps the curl result to a failure kind, which decides whether send_with_retries may try again.
  // A receive error, for example, is kSend before the headers are complete and kBody afterwards.
  TransportError failure() const {
    std::string text = curl_easy_strerror(result);
    if (error_text[0] != '\0') text += ": " + std::string(error_text);
    switch (result) {
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_BAD_FUNCTION_ARGUMENT:
        return TransportError(TransportFailureKind::kBuild, text);
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_SSL_CONNECT_ERROR:
        return TransportError(TransportFailureKind::kConnect, text);
      // A connect that runs out of time also ends here, so it counts as kTimeout and not as
      // kConnect.
      case CURLE_OPERATION_TIMEDOUT:
        return TransportError(TransportFailureKind::kTimeout, text);
      default:
        return TransportError(headers_done ? TransportFailureKind::kBody : TransportFailureKind::kSend, text);
    }
  }

  // Drives the transfer on this thread until `ready` holds or it ends.
  template <typename Ready>
  void pump_until(Ready ready) {
    // Readiness is tested first, so a chunk already queued is returned without touching the
    // network.
    while (!ready() && !finished) {
      if (cancelled.load()) throw TransportError(TransportFailureKind::kCancelled, "request cancelled");
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      // Tested again because perform may just have delivered what was awaited. The poll sleeps for
      // at most a second, and a wakeup from the cancel callback ends it early.
      if (!ready() && !finished) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // A cancel that arrives during the last step wins over data that is ready.
    if (cancelled.load()) throw TransportError(TransportFailureKind::kCancelled, "request cancelled");
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defaulted here, where Transfer is a complete type, because unique_ptr needs its destructor. A
// moved-from response holds no transfer and must not be read.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return transfer_->status; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : transfer_->headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Hands out queued chunks before it reports a failure, so data that came in ahead of a broken
// connection still reaches the caller. After a normal end, further calls return none again.
std::optional<std::string> HttpResponse::next_chunk() {
  Transfer& transfer = *transfer_;
  transfer.pump_until([&] { return !transfer.chunks.empty(); });
  if (!transfer.chunks.empty()) {
    std::string chunk = std::move(transfer.chunks.front());
    transfer.chunks.pop_front();
    return chunk;
  }
  if (transfer.result != CURLE_OK) throw transfer.failure();
  return std::nullopt;
}

std::string HttpResponse::read_all() {
  std::string body;
  while (auto chunk = next_chunk()) body += *chunk;
  return body;
}

HttpClient::HttpClient(HttpClientSettings settings) : settings_(settings) {}

HttpResponse HttpClient::send(const HttpRequest& request, const core::CancelToken& cancel) const {
  init_curl_once();
  auto transfer = std::make_unique<HttpResponse::Transfer>();
  if (settings_.reuse_connections) transfer->keep_for_origin = origin_of_url(request.url);
  if (transfer->keep_for_origin) {
    if (const std::optional<TransferHandles> idle = take_idle_transfer(*transfer->keep_for_origin)) {
      transfer->multi = idle->multi;
      transfer->easy = idle->easy;
    }
  }
  if (!transfer->multi) transfer->multi = curl_multi_init();
  if (!transfer->easy) transfer->easy = curl_easy_init();
  if (!transfer->multi || !transfer->easy) {
    throw TransportError(TransportFailureKind::kBuild, "could not create an HTTP handle");
  }
  CURL* easy = transfer->easy;
  // All options are set for every exchange, since a reused handle was reset before it was kept.
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A redirect is returned to the caller as its 3xx answer.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings_.keep_alive.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings_.keep_alive.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_text);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());

  // No "Expect: 100-continue" round trip before a body.
  transfer->request_headers = curl_slist_append(transfer->request_headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    transfer->request_headers = curl_slist_append(transfer->request_headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->request_headers);

  if (request.body) {
    // POSTFIELDS does not copy the data, so the body is held in the Transfer and outlives the
    // caller's request.
    transfer->request_body = *request.body;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->request_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->request_body.size()));
  }
  if (request.method == "POST" && !request.body) curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // Replaces just the verb, so a PUT with a body is sent the way a POST would be.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_multi_add_handle(transfer->multi, easy);

  HttpResponse::Transfer* raw = transfer.get();
  transfer->cancel_registration = cancel.on_cancel([raw] {
    // The flag is set before the wakeup so that the woken loop sees it. curl_multi_wakeup may be
    // called from another thread.
    raw->cancelled.store(true);
    curl_multi_wakeup(raw->multi);
  });
  transfer->pump_until([raw] { return raw->headers_done; });
  if (!transfer->headers_done) {
    // An exchange that ended without headers is turned into an error, so failure reports kSend and
    // the destructor does not keep the connection.
    if (transfer->result == CURLE_OK) transfer->result = CURLE_GOT_NOTHING;
    throw transfer->failure();
  }
  return HttpResponse(std::move(transfer));
}

// Has libcurl parse the URL instead of searching the text; a URL that does not parse gives false.
bool is_private_channel_url(std::string_view url) {
  CURLU* handle = curl_url();
  if (!handle) return false;
  bool allowed = false;
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string_view scheme_text(scheme);
      const std::string_view host_text(host);
      const bool loopback = iequals(host_text, "localhost") || host_text == "[::1]" ||
                            (host_text.starts_with("127.") &&
                             host_text.find_first_not_of("0123456789.") == std::string_view::npos);
      allowed = scheme_text == "https" || (scheme_text == "http" && loopback);
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(handle);
  return allowed;
}

std::string tls_backend_label() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && info->ssl_version ? std::string(info->ssl_version) : std::string("none");
}

}  // namespace quorvel::net

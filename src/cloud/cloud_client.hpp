#pragma once
// The common machinery of every call to the vendor's cloud API: the base
// address, the HTTP client, sending with retries and reading a JSON answer.
// Keeps no state between calls but the open connections of the HTTP client;
// each operation builds its own client.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "net/http_client.hpp"
#include "net/http_retry.hpp"

namespace quorvel::store {
class LocalStore;
}

namespace quorvel::cloud {

inline constexpr std::chrono::milliseconds kCloudRequestTimeout{45'000};

// The profile's cloud API address (environment override, production switch,
// setting, built-in address). Throws Store "CLOUD_API_URL_EMPTY" when that is
// empty, and the store's error when the profile cannot be read.
std::string cloud_api_base_url(store::LocalStore& store);

// The vendor's web site address ("https://quorvel.app"), without a trailing
// "/"; a build-time setting beside the built-in API address.
std::string cloud_web_base_url();

// `base` without its trailing "/" followed by `path` ("/me").
std::string cloud_endpoint(std::string_view base, std::string_view path);

// A client with the cloud settings: 15 s to connect, keep-alive 30 s,
// `total_timeout` for a whole exchange, and connections kept per host
// between exchanges (every exchange with the cloud goes to one host).
net::HttpClient build_cloud_http_client(std::chrono::milliseconds total_timeout = kCloudRequestTimeout);

struct CloudRequest {
  std::string method = "GET";
  std::string url{};
  std::optional<std::string> access_token{};  // sent as "Bearer {}"
  std::optional<std::string> json_body{};     // compact JSON text
  // The body holds a secret (a refresh token): same channel rule as a token.
  bool body_is_secret = false;
  std::optional<std::string> accept{};
  // What sending it again may do; none: a GET creates nothing twice, any
  // other method may (an invitation, a share, a registration).
  std::optional<net::Resend> resend{};
};

// Sends once. A token (or a secret body) goes only over https or to a loopback address: else
// Store "CLOUD_HTTP:..." before anything is sent. Transport failures throw
// their mapped error.
net::HttpResponse send_cloud_request_once(const net::HttpClient& client, const CloudRequest& request,
                                          const core::CancelToken& cancel = core::CancelToken());

// Up to three attempts (net::send_with_retries) by the request's resend
// rule: a failed connection, a 429 or a 503 always allow another, and a
// time-out, a failure while sending or another 5xx only for a request that
// creates nothing twice. Attempt n waits n x 400 ms (through `retry_wait`,
// which a test replaces to see the waits without sitting through them);
// `cancel` ends a wait and the transfer at once. Returns the answer of
// whatever status the rules let through; throws the mapped transport error.
net::HttpResponse send_cloud_request(const net::HttpClient& client, const CloudRequest& request,
                                     const core::CancelToken& cancel = core::CancelToken(),
                                     const core::RetryWait& retry_wait = core::sleep_between_attempts);

// The whole body as UTF-8 text, decoded by the character set its
// Content-Type names (net::decode_response_text: UTF-8 when none or an
// unknown one is named, a byte-order mark dropped, what cannot be decoded
// replaced by U+FFFD). Throws the mapped transport error.
std::string read_cloud_body_text(net::HttpResponse& response);

// Reads the answer: a status outside 200..299 throws its cloud error; a body
// that is not one JSON value throws Store "cloud json: {}; body={}".
// Returns the compact JSON text of the value.
std::string read_cloud_json_response(net::HttpResponse& response);

// The Store error of a success body that is not what the reader wanted:
// "cloud json: {reader's message}; body={body}", each quoted as
// core::text_excerpt gives it (a few hundred bytes at most).
core::AppError cloud_json_error(std::string_view reader_message, std::string_view body);

// The same for an answer that carries secrets (session tokens): any text the
// reader quotes from the answer and the body itself are withheld, only the
// body's length is told ("cloud json: {}; body=<N bytes withheld>"), so a
// token never reaches an error text, a log line or the vault.
core::AppError cloud_secret_json_error(std::string_view reader_message, std::string_view body);

// The body of a 2xx answer as text (read_cloud_body_text); another status
// throws its cloud error.
std::string read_cloud_success_text(net::HttpResponse& response);

}  // namespace quorvel::cloud

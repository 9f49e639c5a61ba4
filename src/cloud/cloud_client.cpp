/*
 * Turns a CloudRequest into an HTTP exchange with the cloud API, and the answer into text or JSON.
 * A caller resolves the base address, joins a path to it, builds a client, sends the request and
 * hands the response to one of the readers. Sending does not judge the status: that happens in
 * read_cloud_success_text, so a caller that must know of a refusal has to read the answer.
 * Transport failures, whether met while sending or while reading the body, leave as mapped Store
 * errors.
 */
#include "cloud/cloud_client.hpp"

#include "cloud/cloud_errors.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/text_excerpt.hpp"
#include "net/response_text.hpp"
#include "store/app_settings.hpp"
#include "store/profile.hpp"

namespace quorvel::cloud {
namespace {

// The request as the HTTP module takes it. Throws Store before anything is
// sent when a token would travel in clear text to another machine, where
// anyone on the path could take over the session.
net::HttpRequest http_request_of(const CloudRequest& request) {
  net::HttpRequest http{.method = request.method, .url = request.url};
  // The check stands before any header is filled in and covers secrets in the body as well: a
  // password sign-in has no token yet, so it relies on body_is_secret alone.
  if ((request.access_token || request.body_is_secret) && !net::is_private_channel_url(request.url)) {
    throw core::AppError::store("CLOUD_HTTP:the cloud address must use https (plain http only to this computer)");
  }
  if (request.access_token) {
    http.headers.emplace_back("Authorization", "Bearer " + *request.access_token);
  }
  if (request.accept) http.headers.emplace_back("Accept", *request.accept);
  if (request.json_body) {
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = *request.json_body;
  }
  return http;
}

}  // namespace

std::string cloud_api_base_url(store::LocalStore& store) {
  const store::UserProfile profile = store::store_get_user_profile(store);
  std::string base = store::resolve_cloud_api_base_url(profile.settings.cloud_api_url);
  // Without this check cloud_endpoint would hand the HTTP client a bare path such as "/me".
  if (base.empty()) throw core::AppError::store("CLOUD_API_URL_EMPTY");
  return base;
}

std::string cloud_web_base_url() { return std::string(store::kBuiltInCloudWebUrl); }

std::string cloud_endpoint(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

net::HttpClient build_cloud_http_client(std::chrono::milliseconds total_timeout) {
  return net::HttpClient(net::HttpClientSettings{.connect_timeout = std::chrono::seconds(15),
                                                 .total_timeout = total_timeout,
                                                 .keep_alive = std::chrono::seconds(30),
                                                 .reuse_connections = true});
}

net::HttpResponse send_cloud_request_once(const net::HttpClient& client, const CloudRequest& request,
                                          const core::CancelToken& cancel) {
  const net::HttpRequest http = http_request_of(request);
  try {
    return client.send(http, cancel);
  } catch (const net::TransportError& error) {
    throw map_transport_error(error);
  }
}

net::HttpResponse send_cloud_request(const net::HttpClient& client, const CloudRequest& request,
                                     const core::CancelToken& cancel, const core::RetryWait& retry_wait) {
  const net::HttpRequest http = http_request_of(request);
  // A rule set by the caller wins over the one derived from the method. With none set, "GET" may
  // go again after any failure, while "POST" or "DELETE" goes again only when the cloud was not
  // reached. The comparison is exact, so a method written "get" would take the stricter rule.
  const net::Resend resend = request.resend.value_or(request.method == "GET" ? net::Resend::kAfterAnyFailure
                                                                             : net::Resend::kOnlyWhenUnreached);
  try {
    return net::send_with_retries(client, http, net::RetryPolicy{.resend = resend}, cancel, retry_wait);
  } catch (const net::TransportError& error) {
    throw map_transport_error(error);
  }
}

std::string read_cloud_body_text(net::HttpResponse& response) {
  try {
    // The body can still fail to arrive after the send has returned, hence the same mapping of
    // transport errors here as in the send functions.
    return net::decode_response_text(response.read_all(), response.header("content-type"));
  } catch (const net::TransportError& error) {
    throw map_transport_error(error);
  }
}

core::AppError cloud_json_error(std::string_view reader_message, std::string_view body) {
  return core::AppError::store("cloud json: " + core::text_excerpt(reader_message) +
                               "; body=" + core::text_excerpt(body));
}

core::AppError cloud_secret_json_error(std::string_view reader_message, std::string_view body) {
  std::string message = core::text_excerpt(reader_message);
  // The reader names a received text in double quotes (`string "..."`).
  const std::size_t open = message.find('"');
  const std::size_t close = message.rfind('"');
  if (open != std::string::npos && close > open) message.replace(open, close - open + 1, "<withheld>");
  return core::AppError::store("cloud json: " + message + "; body=<" + std::to_string(body.size()) +
                               " bytes withheld>");
}

std::string read_cloud_success_text(net::HttpResponse& response) {
  const int status = response.status();
  // The body is read before the status is judged because the error for a refusal takes its detail
  // from it. If that read fails, the transport error is reported instead of the status.
  std::string text = read_cloud_body_text(response);
  if (status < 200 || status > 299) throw map_cloud_error_response(status, text);
  return text;
}

std::string read_cloud_json_response(net::HttpResponse& response) {
  const std::string text = read_cloud_success_text(response);
  try {
    // Parsing and dumping again proves the body is one JSON value and drops its spacing: { "a": 1
    // } comes back as {"a":1}. An empty body, as a 204 has, is not a JSON value and ends in the
    // error below.
    return core::parse_json(text).dump();
  } catch (const core::JsonReadError& error) {
    // This error quotes the body, so answers that carry session tokens need
    // cloud_secret_json_error, as the desktop poll does.
    throw cloud_json_error(error.what(), text);
  }
}

}  // namespace quorvel::cloud

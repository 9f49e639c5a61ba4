/*
 * Posts model calls to the cloud proxy, for a whole reply or for an open event stream. proxy_call
 * and proxy_stream_call take the same path: exchange_for turns the credential into one
 * ProxyExchange, with_one_refresh runs the send, and the send wraps the provider's JSON in an
 * envelope by way of proxy_request. When the cloud answers unauthorized, the tokens are refreshed
 * and the same exchange goes out again. The two sends can also be called directly, then without
 * the refresh.
 */
#include "ai/provider/cloud_proxy.hpp"

#include "cloud/cloud_client.hpp"
#include "cloud/cloud_errors.hpp"
#include "cloud/access_token.hpp"
#include "core/app_error.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"

namespace quorvel::ai {
namespace {

constexpr std::chrono::seconds kProxyTimeout{120};

cloud::CloudRequest proxy_request(const ProxyExchange& exchange, std::string_view path, bool stream,
                                  std::string_view provider_request) {
  // The envelope's clientEventId names the call: the cloud bills and
  // forwards one event once, however often it arrives.
  return cloud::CloudRequest{.method = "POST",
                             .url = cloud::cloud_endpoint(exchange.api_base, path),
                             .access_token = exchange.access_token,
                             .json_body = proxy_envelope_json(exchange, stream, provider_request),
                             .accept = stream ? std::optional<std::string>("text/event-stream") : std::nullopt,
                             .resend = net::Resend::kAfterAnyFailure};
}

// Returns a reference into `credential`, so the caller's object must outlive its use; exchange_for
// copies what it needs at once.
const CloudCredential& cloud_credential_of(const AiCredential& credential) {
  const auto* cloud = std::get_if<CloudCredential>(&credential);
  if (!cloud) throw core::AppError::store("AI_CREDENTIAL_NOT_CLOUD");
  return *cloud;
}

// The proxy's retry around one refresh: a second 401 is returned as it is.
// `cancel` reaches the refresh too, which may otherwise wait minutes.
template <typename Send>
auto with_one_refresh(vault::Vault& vault, ProxyExchange exchange, const core::CancelToken& cancel, Send send) {
  try {
    return send(exchange);
  } catch (const core::AppError& error) {
    if (!cloud::is_cloud_unauthorized(error)) throw;
  }
  // Stands outside the try block, so an error from the refresh or the second send goes straight to
  // the caller. `exchange` is a copy in which only the token changes; the event id stays the same,
  // which keeps the resend from counting as a new call.
  exchange.access_token = cloud::refresh_cloud_tokens(vault, exchange.api_base, cancel);
  return send(exchange);
}

// The event id is drawn here, once per call and before any send. Drawing it inside the send would
// give the repeat after a refresh a new id.
ProxyExchange exchange_for(std::string_view provider, std::string_view model, const CloudCredential& credential) {
  return ProxyExchange{.api_base = credential.api_base,
                       .access_token = credential.access_token,
                       .provider = std::string(provider),
                       .model = std::string(model),
                       .feature = credential.feature,
                       .tier = credential.tier,
                       .client_event_id = core::new_uuid_v4()};
}

}  // namespace

std::string proxy_envelope_json(const ProxyExchange& exchange, bool stream, std::string_view provider_request) {
  std::string out = "{\"provider\":";
  core::append_json_string(out, exchange.provider);
  out += ",\"model\":";
  core::append_json_string(out, exchange.model);
  out += stream ? ",\"stream\":true" : ",\"stream\":false";
  out += ",\"feature\":";
  core::append_json_string(out, exchange.feature);
  out += ",\"reasoningMode\":";
  core::append_json_string(out, exchange.tier);
  out += ",\"clientEventId\":";
  core::append_json_string(out, exchange.client_event_id);
  out += ",\"body\":";
  // Spliced in unescaped, so it must already be one complete JSON value; the other texts go
  // through append_json_string. Malformed text here would break the whole envelope.
  out += provider_request;
  out += '}';
  return out;
}

AiProxyResponse cloud_ai_proxy_request(const ProxyExchange& exchange, std::string_view provider_request) {
  const net::HttpClient client = cloud::build_cloud_http_client(kProxyTimeout);
  net::HttpResponse response =
      cloud::send_cloud_request(client, proxy_request(exchange, "/ai/proxy", false, provider_request));
  const int status = response.status();
  // Read before the status check, because both the error mapping and the JSON error need the text.
  const std::string text = cloud::read_cloud_body_text(response);
  if (status < 200 || status > 299) throw cloud::map_cloud_error_response(status, text);
  try {
    return core::read_json_text<AiProxyResponse>(text);
  } catch (const core::JsonReadError& error) {
    throw cloud::cloud_json_error(error.what(), text);
  }
}

net::HttpResponse cloud_ai_proxy_stream_request(const ProxyExchange& exchange, std::string_view provider_request,
                                                const core::CancelToken& cancel) {
  net::HttpResponse response = cloud::send_cloud_request_once(
      build_ai_http_client(), proxy_request(exchange, "/ai/proxy/stream", true, provider_request), cancel);
  const int status = response.status();
  if (status >= 200 && status <= 299) return response;
  // Stays empty when the read below fails, so the status still decides the error and is not hidden
  // behind a read failure.
  std::string text;
  try {
    text = cloud::read_cloud_body_text(response);
  } catch (const core::AppError&) {
    // An unreadable error body counts as an empty one.
  }
  throw cloud::map_cloud_error_response(status, text);
}

AiProxyResponse proxy_call(vault::Vault& vault, std::string_view provider, std::string_view model,
                           const AiCredential& credential, std::string_view provider_request) {
  const ProxyExchange exchange = exchange_for(provider, model, cloud_credential_of(credential));
  // This call takes no cancel token, so the refresh gets a fresh one that the caller has no hold
  // on.
  return with_one_refresh(vault, exchange, core::CancelToken(),
                          [&](const ProxyExchange& send) { return cloud_ai_proxy_request(send, provider_request); });
}

net::HttpResponse proxy_stream_call(vault::Vault& vault, std::string_view provider, std::string_view model,
                                    const AiCredential& credential, std::string_view provider_request,
                                    const core::CancelToken& cancel) {
  const ProxyExchange exchange = exchange_for(provider, model, cloud_credential_of(credential));
  return with_one_refresh(vault, exchange, cancel, [&](const ProxyExchange& send) {
    return cloud_ai_proxy_stream_request(send, provider_request, cancel);
  });
}

net::HttpClient build_ai_http_client() {
  return net::HttpClient(net::HttpClientSettings{.connect_timeout = std::chrono::seconds(20),
                                                 .total_timeout = kProxyTimeout,
                                                 .keep_alive = std::chrono::seconds(15)});
}

}  // namespace quorvel::ai

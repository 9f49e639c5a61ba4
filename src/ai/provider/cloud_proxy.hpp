#pragma once
// The cloud model proxy: a provider request (Gemini or OpenAI body, already
// masked) is wrapped in a small envelope and posted to the cloud, which
// forwards it to the provider. `/ai/proxy` answers the whole reply (with
// retries); `/ai/proxy/stream` answers the provider's event stream (one
// attempt). A 401 leads to one token refresh and one resend.

#include <cstdint>
#include <string>
#include <string_view>

#include "ai/provider/credential.hpp"
#include "core/record.hpp"
#include "net/http_client.hpp"

namespace quorvel::ai {

struct AiProxyResponse {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  core::RawJson body{};  // the provider's own answer
};

constexpr auto record_description(const AiProxyResponse*) {
  using R = AiProxyResponse;
  return core::describe_record<R>("AiProxyResponse", core::field("inputTokens", &R::input_tokens),
                                  core::field("outputTokens", &R::output_tokens), core::required("body", &R::body));
}

// What one proxy exchange sends besides the provider request.
struct ProxyExchange {
  std::string api_base{};
  std::string access_token{};
  std::string provider{};  // "gemini" or "openai", as the client passes it
  std::string model{};
  std::string feature{};
  std::string tier{};
  std::string client_event_id{};
};

// The envelope's compact JSON text: provider, model, stream, feature,
// reasoningMode, clientEventId, body, in this order. `provider_request` is
// JSON text.
std::string proxy_envelope_json(const ProxyExchange& exchange, bool stream, std::string_view provider_request);

// One exchange with `{base}/ai/proxy`, retried on 429, 5xx and retryable
// transport failures. Throws the cloud errors, or Store "cloud json: {};
// body={}" for a 2xx body that is not an AiProxyResponse.
AiProxyResponse cloud_ai_proxy_request(const ProxyExchange& exchange, std::string_view provider_request);

// One exchange with `{base}/ai/proxy/stream`, never repeated: the open 2xx
// answer, its body unread.
net::HttpResponse cloud_ai_proxy_stream_request(const ProxyExchange& exchange, std::string_view provider_request,
                                                const core::CancelToken& cancel = core::CancelToken());

// Sends through the proxy with a fresh clientEventId; on CLOUD_UNAUTHORIZED
// refreshes the tokens once and resends with the same id. Throws Store
// "AI_CREDENTIAL_NOT_CLOUD" for a key credential.
AiProxyResponse proxy_call(vault::Vault& vault, std::string_view provider, std::string_view model,
                           const AiCredential& credential, std::string_view provider_request);

net::HttpResponse proxy_stream_call(vault::Vault& vault, std::string_view provider, std::string_view model,
                                    const AiCredential& credential, std::string_view provider_request,
                                    const core::CancelToken& cancel = core::CancelToken());

// The client of streamed model calls: 20 s to connect, keep-alive 15 s, and
// 120 s for the whole exchange, body included.
net::HttpClient build_ai_http_client();

}  // namespace quorvel::ai

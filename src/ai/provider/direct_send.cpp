/*
 * Sends a keyed request directly to a model provider and turns transport failures into sentences
 * for the user. The URL is checked first, then the retry helper sends, and only its TransportError
 * is translated; other exceptions pass through.
 */
#include "ai/provider/direct_send.hpp"

#include "core/app_error.hpp"
#include "core/redact.hpp"
#include "net/http_retry.hpp"

namespace quorvel::ai {

net::HttpResponse send_to_provider(const net::HttpClient& client, const net::HttpRequest& request,
                                   const ProviderNetworkTexts& texts, const core::CancelToken& cancel) {
  // Comes before any network use, so nothing is sent to a refused URL. The message shows the URL
  // redacted, since it may carry the key itself.
  if (!net::is_private_channel_url(request.url)) {
    throw core::AppError::connection("refused to send an API key over an unencrypted connection to " +
                                     core::redact_secrets(request.url));
  }
  // A model call the provider received is billed, and one that timed out
  // may still have run: only a call that never reached it goes again.
  const net::RetryPolicy policy{.resend = net::Resend::kOnlyWhenUnreached, .retry_statuses = false};
  try {
    return net::send_with_retries(client, request, policy, cancel);
  } catch (const net::TransportError& error) {
    const net::TransportFailureKind kind = error.kind();
    const std::string_view sentence = kind == net::TransportFailureKind::kTimeout   ? texts.timeout
                                      : kind == net::TransportFailureKind::kConnect ? texts.connect
                                                                                    : texts.other;
    // The transport's own text is kept as detail behind the sentence, redacted like the URL above.
    throw core::AppError::connection(std::string(sentence) + " (" + core::redact_secrets(error.what()) + ")");
  }
}

net::HttpClient build_direct_http_client() {
  return net::HttpClient(net::HttpClientSettings{.connect_timeout = std::chrono::seconds(20),
                                                 .total_timeout = std::chrono::seconds(120),
                                                 .keep_alive = std::chrono::seconds(30)});
}

}  // namespace quorvel::ai

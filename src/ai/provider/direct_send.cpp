#include "ai/provider/direct_send.hpp"

#include <thread>

#include "core/app_error.hpp"
#include "core/redact.hpp"

namespace quorvel::ai {

net::HttpResponse send_to_provider(const net::HttpClient& client, const net::HttpRequest& request,
                                   const ProviderNetworkTexts& texts, const core::CancelToken& cancel) {
  if (!net::is_private_channel_url(request.url)) {
    throw core::AppError::connection("refused to send an API key over an unencrypted connection to " +
                                     core::redact_secrets(request.url));
  }
  for (int attempt = 1;; ++attempt) {
    try {
      return client.send(request, cancel);
    } catch (const net::TransportError& error) {
      const net::TransportFailureKind kind = error.kind();
      const std::string_view sentence = kind == net::TransportFailureKind::kTimeout   ? texts.timeout
                                        : kind == net::TransportFailureKind::kConnect ? texts.connect
                                                                                      : texts.other;
      const bool retryable = kind == net::TransportFailureKind::kTimeout ||
                             kind == net::TransportFailureKind::kConnect || kind == net::TransportFailureKind::kSend;
      if (!retryable || attempt == 3) {
        throw core::AppError::connection(std::string(sentence) + " (" + core::redact_secrets(error.what()) + ")");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400 * attempt));
  }
}

net::HttpClient build_direct_http_client() {
  return net::HttpClient(net::HttpClientSettings{.connect_timeout = std::chrono::seconds(20),
                                                 .total_timeout = std::chrono::seconds(120),
                                                 .keep_alive = std::chrono::seconds(30)});
}

}  // namespace quorvel::ai

#include "ai/provider/direct_send.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/app_error.hpp"
#include "core/redact.hpp"

namespace quorvel::ai {
namespace {

// Waits `pause`, or less when `cancel` fires first (also when it has fired
// already).
void pause_unless_cancelled(std::chrono::milliseconds pause, const core::CancelToken& cancel) {
  struct Wake {
    std::mutex mutex;  // guards cancelled
    std::condition_variable changed;
    bool cancelled = false;
  };
  auto wake = std::make_shared<Wake>();
  const core::CancelRegistration registration = cancel.on_cancel([wake] {
    {
      std::lock_guard lock(wake->mutex);
      wake->cancelled = true;
    }
    wake->changed.notify_all();
  });
  std::unique_lock lock(wake->mutex);
  wake->changed.wait_for(lock, pause, [&] { return wake->cancelled; });
}

}  // namespace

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
    // A cancel ends the pause at once; the next send then stops as cancelled.
    pause_unless_cancelled(std::chrono::milliseconds(400 * attempt), cancel);
  }
}

net::HttpClient build_direct_http_client() {
  return net::HttpClient(net::HttpClientSettings{.connect_timeout = std::chrono::seconds(20),
                                                 .total_timeout = std::chrono::seconds(120),
                                                 .keep_alive = std::chrono::seconds(30)});
}

}  // namespace quorvel::ai

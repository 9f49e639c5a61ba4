#include "net/http_retry.hpp"

#include <optional>

namespace quorvel::net {
namespace {

bool may_send_again_after(TransportFailureKind kind, Resend resend) {
  switch (kind) {
    case TransportFailureKind::kConnect:
      return true;
    case TransportFailureKind::kTimeout:
    case TransportFailureKind::kSend:
      return resend == Resend::kAfterAnyFailure;
    default:
      return false;
  }
}

bool may_send_again_after(int status, Resend resend) {
  if (status == 429 || status == 503) return true;
  return resend == Resend::kAfterAnyFailure && status >= 500 && status <= 599;
}

}  // namespace

void sleep_between_attempts(const core::CancelToken& cancel, std::chrono::milliseconds wait) {
  core::sleep_unless_cancelled(cancel, wait);
}

HttpResponse send_with_retries(const HttpClient& client, const HttpRequest& request, const RetryPolicy& policy,
                               const core::CancelToken& cancel, const RetryWait& wait) {
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt >= policy.attempts;
    std::optional<HttpResponse> response;
    try {
      response.emplace(client.send(request, cancel));
    } catch (const TransportError& error) {
      if (last || !may_send_again_after(error.kind(), policy.resend)) throw;
      // A cancel ends the wait; the next send then fails as cancelled.
      wait(cancel, policy.step * attempt);
      continue;
    }
    if (last || !policy.retry_statuses || !may_send_again_after(response->status(), policy.resend)) {
      return std::move(*response);
    }
    try {
      response->read_all();
    } catch (const TransportError&) {
      // The answer is thrown away; how it ended does not matter.
    }
    wait(cancel, policy.step * attempt);
  }
}

}  // namespace quorvel::net

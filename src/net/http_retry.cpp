/*
 * Repeats an HTTP exchange while the policy allows it. core::run_attempts drives the loop and the
 * waits; the attempt passed to it sends the request and judges the outcome through the two
 * may_send_again_after overloads, one for transport failures and one for status codes.
 */
#include "net/http_retry.hpp"

#include <algorithm>
#include <optional>

namespace quorvel::net {
namespace {

// After kConnect the request never reached the server, so repeating it cannot run it twice. After
// a timeout or send failure it may have, so the caller must have allowed that.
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

// 429 and 503 qualify under any Resend value; a 500 or 502 needs kAfterAnyFailure.
bool may_send_again_after(int status, Resend resend) {
  if (status == 429 || status == 503) return true;
  return resend == Resend::kAfterAnyFailure && status >= 500 && status <= 599;
}

}  // namespace

HttpResponse send_with_retries(const HttpClient& client, const HttpRequest& request, const RetryPolicy& policy,
                               const core::CancelToken& cancel, const core::RetryWait& wait) {
  std::optional<HttpResponse> answer;
  // A cancel ends a wait and the loop: the exchange ends as a cancelled
  // transfer would.
  const bool answered = core::run_attempts(
      core::RetrySchedule{.attempts = static_cast<unsigned>(std::max(policy.attempts, 1)), .step = policy.step}, cancel,
      wait, [&](unsigned, bool last) {
        std::optional<HttpResponse> response;
        try {
          response.emplace(client.send(request, cancel));
        } catch (const TransportError& error) {
          if (last || !may_send_again_after(error.kind(), policy.resend)) throw;
          return core::AttemptVerdict::kTryAgain;
        }
        // The last attempt's answer is returned whatever its status, so a caller can still receive
        // a 503.
        if (last || !policy.retry_statuses || !may_send_again_after(response->status(), policy.resend)) {
          answer = std::move(response);
          return core::AttemptVerdict::kDone;
        }
        try {
          // Reading to the end lets a client that reuses connections keep this one for the next
          // attempt.
          response->read_all();
        } catch (const TransportError&) {
          // The answer is thrown away; how it ended does not matter.
        }
        return core::AttemptVerdict::kTryAgain;
      });
  if (!answered) throw TransportError(TransportFailureKind::kCancelled, "request cancelled");
  return std::move(*answer);
}

}  // namespace quorvel::net

#pragma once
// Sending an exchange again after it failed, for the clients of the cloud
// and of the model providers: which failures allow another attempt (by what
// sending again could do on the server) and the waits between attempts. Not
// the meaning of an answer; the callers read it.

#include <chrono>

#include "core/cancel.hpp"
#include "core/retry_loop.hpp"
#include "net/http_client.hpp"

namespace quorvel::net {

// What a request may do on the server when it is sent again.
enum class Resend {
  // It may create something twice (an invitation, a share, a registration, a
  // billed model call): sent again only when the attempt provably never
  // reached the server, a failed connection, or a 429 or 503 the server
  // answered without acting.
  kOnlyWhenUnreached,
  // It creates nothing twice (a read, an upsert, a request the server tells
  // apart by its idempotency key): also after a time-out, a failure while
  // sending or awaiting the answer, and any 5xx.
  kAfterAnyFailure,
};

struct RetryPolicy {
  Resend resend = Resend::kOnlyWhenUnreached;
  int attempts = 3;
  // Whether answers of a status the rule above allows are tried again;
  // false returns every answer as it came.
  bool retry_statuses = true;
  // Attempt n waits n x step before attempt n + 1.
  std::chrono::milliseconds step{400};
};

// Sends `request` up to `policy.attempts` times while its failures allow
// another attempt. Returns the answer of whatever status the policy lets
// through (a retried answer's body is read and dropped); throws the
// TransportError of a failure that allows none, or of the last attempt.
// `cancel` ends a wait and the transfer at once (core::run_attempts).
HttpResponse send_with_retries(const HttpClient& client, const HttpRequest& request, const RetryPolicy& policy,
                               const core::CancelToken& cancel = core::CancelToken(),
                               const core::RetryWait& wait = core::sleep_between_attempts);

}  // namespace quorvel::net

#pragma once
// One authenticated exchange with the cloud: the session check, the base
// address and the access token taken once per operation (checked with the
// cloud unless it accepted that token earlier in the run), then requests
// through the cloud client's retry loop, a refused token refreshed once. Ids
// placed into a path go through `cloud_path_segment`.

#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "net/http_retry.hpp"

namespace quorvel::store {
class LocalStore;
}
namespace quorvel::vault {
class Vault;
}

namespace quorvel::cloud {

struct CloudAccess {
  std::string base{};          // the API base address
  std::string access_token{};  // accepted by the cloud in this run, as far as is known
  core::CancelToken cancel{};  // closes the transfer of a cancelled operation
  // Where a token the cloud refuses is refreshed; none: a refusal is thrown.
  vault::Vault* vault = nullptr;
};

// The prelude of every authenticated operation, in this order: no session
// throws Store "CLOUD_NO_SESSION" before any traffic; the profile's base
// address; the stored access token, sent as it is when the cloud accepted
// it earlier in this run (Vault::is_accepted_cloud_token), else proved (and
// refreshed once) by ensure_cloud_access_token. Each step's error is thrown
// unchanged.
CloudAccess open_cloud_access(store::LocalStore& store, vault::Vault& vault,
                              const core::CancelToken& cancel = core::CancelToken());

// Sends `method` to the base (trailing "/" removed) followed by `path`, with
// the bearer token and `json_body` when given, on a new cloud client with its
// attempts by `resend`: what a second send of this endpoint could do on the
// server, which every caller states for its endpoint. A 401 leads
// where a refused token check leads (refresh_cloud_tokens in the access's
// vault: a refresh, or the session's end when the cloud refuses that too);
// a token other than the refused one is sent once more (the cloud acted on
// nothing it refused). Returns the body text of a 2xx answer. Throws the
// cloud error of a failed transfer or of another status (Store
// "CLOUD_...").
std::string fetch_cloud_text(const CloudAccess& access, std::string_view method, std::string_view path,
                             net::Resend resend, std::optional<std::string> json_body = std::nullopt);

// An id as one path segment: every byte but ASCII letters, digits and
// "-._~" written "%XX", so "a/b" stays inside its segment. "", "." and ".."
// would name another resource once the address is normalised: they throw
// Store "CLOUD_VALIDATION:invalid id".
std::string cloud_path_segment(std::string_view id);

}  // namespace quorvel::cloud

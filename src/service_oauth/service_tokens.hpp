#pragma once
// A service's OAuth tokens: exchanging a code or a refresh token at the
// cloud's token endpoint (which holds the client secret), and keeping the
// answer per profile in the vault under "oauth-{service}".

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/record.hpp"
#include "service_oauth/service_provider.hpp"

namespace quorvel::vault {
class Vault;
}

namespace quorvel::service_oauth {

struct StoredTokens {
  std::string access_token{};
  std::optional<std::string> refresh_token{};  // null when the service gave none
  std::int64_t expires_at = 0;                  // Unix seconds (UTC)
  bool operator==(const StoredTokens&) const = default;
};

constexpr auto record_description(const StoredTokens*) {
  using T = StoredTokens;
  return core::describe_record<T>("StoredTokens", core::required("access_token", &T::access_token),
                                  core::field("refresh_token", &T::refresh_token),
                                  core::required("expires_at", &T::expires_at));
}

// The two bodies sent to the token endpoint, members in this order.
struct AuthorizationCodeGrant {
  std::string grant_type = "authorization_code";
  std::string code{};
  std::string code_verifier{};
};

constexpr auto record_description(const AuthorizationCodeGrant*) {
  using T = AuthorizationCodeGrant;
  return core::describe_record<T>("AuthorizationCodeGrant", core::field("grant_type", &T::grant_type),
                                  core::field("code", &T::code), core::field("code_verifier", &T::code_verifier));
}

struct RefreshTokenGrant {
  std::string grant_type = "refresh_token";
  std::string refresh_token{};
};

constexpr auto record_description(const RefreshTokenGrant*) {
  using T = RefreshTokenGrant;
  return core::describe_record<T>("RefreshTokenGrant", core::field("grant_type", &T::grant_type),
                                  core::field("refresh_token", &T::refresh_token));
}

// Throws Connection "Could not reach Quorvel Cloud: the cloud address must
// use https (plain http only to this computer)" unless the token endpoint
// under `base` is https or on this computer: a code, a verifier or a refresh
// token never crosses a network in clear text.
void require_private_token_endpoint(std::string_view base, ServiceProvider provider);

// POST {base}/oauth/{service}/token with `body_json` and no Authorization
// header. Returns the JSON answer of a 2xx status (null when the body is not
// JSON). Throws Connection: the channel rule above (before sending), "Could
// not reach Quorvel Cloud: {}", or "{service} sign-in failed: {detail}" with
// the answer's "detail" text, else "request rejected". `cancel` closes the
// transfer ("Could not reach Quorvel Cloud: request cancelled").
nlohmann::ordered_json exchange_service_token(std::string_view base, ServiceProvider provider,
                                              const std::string& body_json,
                                              const core::CancelToken& cancel = core::CancelToken());

// Writes the service's tokens from a token `answer`: its "access_token"
// (else Connection "The sign-in response had no access token" and nothing is
// written), its "refresh_token" text or else `previous_refresh_token`, and
// an expiry `clock`'s Unix time plus its integer "expires_in", or plus 3600.
// Returns what was stored; throws the vault's failure.
StoredTokens store_service_tokens(vault::Vault& vault, const core::Clock& clock, ServiceProvider provider,
                                  const nlohmann::ordered_json& answer,
                                  const std::optional<std::string>& previous_refresh_token);

// The service's stored tokens. Throws Connection "Sign in to {service} first"
// when the vault has none or cannot give them, and Connection with the JSON
// reader's message when they do not read as StoredTokens.
StoredTokens read_stored_tokens(vault::Vault& vault, ServiceProvider provider);

// The current Unix time of `clock` in whole seconds.
std::int64_t unix_seconds(const core::Clock& clock);

}  // namespace quorvel::service_oauth

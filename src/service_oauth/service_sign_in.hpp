#pragma once
// Signing in to an outside service with the OAuth 2.0 code flow and PKCE
// through the cloud: the cloud gives the client id and redirect address and
// exchanges the code; the browser brings the code back as a deep link
// ("quorvel://oauth/{service}?code=...&state=..."). No cloud session is
// needed. The management API requests are in service_api.

#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "service_oauth/service_context.hpp"
#include "service_oauth/service_provider.hpp"

namespace quorvel::vault {
class Vault;
}

namespace quorvel::service_oauth {

// The cloud's sign-in settings of one service.
struct OAuthConfig {
  bool enabled = false;
  std::optional<std::string> client_id{};
  std::optional<std::string> redirect_uri{};  // must lie on the cloud's own origin
};

constexpr auto record_description(const OAuthConfig*) {
  using T = OAuthConfig;
  return core::describe_record<T>("OAuthConfig", core::required("enabled", &T::enabled),
                                  core::field("clientId", &T::client_id),
                                  core::field("redirectUri", &T::redirect_uri));
}

struct ServiceOAuthStatus {
  bool available = false;
  bool connected = false;
};

constexpr auto record_description(const ServiceOAuthStatus*) {
  using T = ServiceOAuthStatus;
  return core::describe_record<T>("ServiceOAuthStatus", core::field("available", &T::available),
                                  core::field("connected", &T::connected));
}

// GET {base}/oauth/{service}/config (8 s). Throws Connection: "Could not
// reach Quorvel Cloud: {}", "Quorvel Cloud could not provide the sign-in
// settings" (status outside 2xx), "error decoding response body".
OAuthConfig fetch_oauth_config(std::string_view base, ServiceProvider provider);

// True when both addresses parse as absolute URLs with the same network
// origin (scheme, host, port; a missing port is the scheme's default).
bool same_origin(std::string_view a, std::string_view b);

// Starts a sign-in: reads the configuration, records a pending sign-in
// (state, verifier) and returns the service's authorize address with the
// S256 challenge. Throws Connection: the configuration's failures, "{service}
// sign-in is not enabled yet", "Quorvel Cloud returned an unexpected sign-in
// address", "oauth state poisoned".
std::string start_service_sign_in(ServiceOAuthContext& context, std::string_view base, ServiceProvider provider);

// Completes a sign-in from its callback link: checks it against the pending
// sign-in (which is removed whatever happens next), exchanges the code and
// stores the tokens. Returns the service. Throws Connection with the
// sentence of the first check that fails, or the exchange's failure;
// earlier stored tokens stay unless the exchange succeeded.
ServiceProvider complete_service_sign_in(ServiceOAuthContext& context, vault::Vault& vault, std::string_view base,
                                         std::string_view callback_url);

// Whether sign-in is offered (a readable, enabled, complete configuration;
// any failure answers false) and whether tokens are stored. Never throws.
ServiceOAuthStatus service_sign_in_status(vault::Vault& vault, std::string_view base, ServiceProvider provider);

// Forgets the service's stored tokens (none stored is fine). Throws the
// vault's failure.
void disconnect_service(vault::Vault& vault, ServiceProvider provider);

}  // namespace quorvel::service_oauth

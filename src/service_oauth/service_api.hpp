#pragma once
// Authenticated GET requests to a service's management API with the stored
// tokens, renewing the access token through the cloud when it is due. Not
// the meaning of the answers (service_projects, service_connection).

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/cancel.hpp"

#include "service_oauth/service_context.hpp"
#include "service_oauth/service_tokens.hpp"

namespace quorvel::vault {
class Vault;
}

namespace quorvel::service_oauth {

// Renewal starts this long before the stored expiry.
inline constexpr std::int64_t kRenewalMarginSeconds = 60;

// True when `tokens` may still be used at `now` (Unix seconds): more than
// the margin before their expiry.
bool is_access_token_fresh(const StoredTokens& tokens, std::int64_t now);

// The access token to send: the stored one while fresh, else a renewed one.
// Renewals of one service are serialised (`Vault::token_renewals`); a caller
// that waited reads the tokens again and uses a renewal made meanwhile. A
// refused or failed renewal deletes the tokens (kept when the cloud address
// is refused before sending, and when `cancel` or a profile switch stops the
// renewal). Throws Connection: "Sign in to {} first", "Your {} session
// expired. Sign in again." (no refresh token), "Renewing the {} session was
// cancelled", the exchange's failures, the JSON reader's message for
// unreadable tokens; the vault's own failures.
std::string usable_access_token(ServiceOAuthContext& context, vault::Vault& vault, std::string_view cloud_base,
                                ServiceProvider provider, const core::CancelToken& cancel);

// GET {management API base}{path} with the access token and "Accept:
// application/json". Returns the JSON answer of a 2xx status (null when the
// body is not JSON). A 401 deletes the stored tokens. A profile switch
// cancels the request (and a renewal) and waits for it, so nothing it does
// reaches the profile switched to. Throws Connection
// with the sentences of usable_access_token, "Could not reach {}: {}",
// "Your {} session expired. Sign in again." (401), "{} API error ({status
// reason}): {message}".
nlohmann::ordered_json service_api_get(ServiceOAuthContext& context, vault::Vault& vault,
                                       std::string_view cloud_base, ServiceProvider provider, std::string_view path);

}  // namespace quorvel::service_oauth

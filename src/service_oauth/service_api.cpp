#include "service_oauth/service_api.hpp"

#include "cloud/cloud_client.hpp"
#include "core/json.hpp"
#include "core/text_excerpt.hpp"
#include "service_oauth/service_http.hpp"
#include "vault/vault.hpp"

namespace quorvel::service_oauth {
namespace {

void delete_stored_tokens(vault::Vault& vault, ServiceProvider provider) {
  try {
    vault.remove(service_vault_key(provider));
  } catch (const core::AppError&) {
    // The failure the caller reports matters more than a stale entry.
  }
}

core::AppError session_expired(ServiceProvider provider) {
  return service_error("Your " + service_text(provider) + " session expired. Sign in again.");
}

core::AppError renewal_cancelled(ServiceProvider provider) {
  return service_error("Renewing the " + service_text(provider) + " session was cancelled");
}

// As a renewal of the service's entry: the tokens as they are now, renewed
// unless someone renewed them while this caller waited. A cancel (a profile
// switch) keeps the stored tokens: the exchange may not have reached the
// cloud, and nothing is written into a profile the renewal did not begin in.
std::string renewed_access_token(ServiceOAuthContext& context, vault::Vault& vault, std::string_view cloud_base,
                                 ServiceProvider provider, const core::CancelToken& cancel) {
  const vault::TokenWork renewal = vault.token_renewals().renew(service_vault_key(provider), cancel);
  if (!renewal.held()) throw renewal_cancelled(provider);
  const StoredTokens tokens = read_stored_tokens(vault, provider);
  if (is_access_token_fresh(tokens, unix_seconds(*context.wall_clock))) return tokens.access_token;
  if (!tokens.refresh_token) throw session_expired(provider);

  // Refused here, nothing was sent and the refresh token is still good.
  require_private_token_endpoint(cloud_base, provider);
  core::Json answer;
  try {
    answer = exchange_service_token(cloud_base, provider,
                                    core::to_json_text(RefreshTokenGrant{.refresh_token = *tokens.refresh_token}),
                                    renewal.cancel());
  } catch (const core::AppError&) {
    if (renewal.cancel().is_cancelled()) throw renewal_cancelled(provider);
    delete_stored_tokens(vault, provider);
    throw;
  }
  return store_service_tokens(vault, *context.wall_clock, provider, answer, tokens.refresh_token).access_token;
}

}  // namespace

bool is_access_token_fresh(const StoredTokens& tokens, std::int64_t now) {
  // Written so that no expiry near the ends of the range overflows.
  return now < tokens.expires_at && tokens.expires_at - now > kRenewalMarginSeconds;
}

std::string usable_access_token(ServiceOAuthContext& context, vault::Vault& vault, std::string_view cloud_base,
                                ServiceProvider provider, const core::CancelToken& cancel) {
  const StoredTokens tokens = read_stored_tokens(vault, provider);
  if (is_access_token_fresh(tokens, unix_seconds(*context.wall_clock))) return tokens.access_token;
  return renewed_access_token(context, vault, cloud_base, provider, cancel);
}

core::Json service_api_get(ServiceOAuthContext& context, vault::Vault& vault, std::string_view cloud_base,
                           ServiceProvider provider, std::string_view path) {
  const std::string text = service_text(provider);
  // From the token read to a rejected token's removal: a profile switch
  // cancels the request and waits, so no removal reaches another profile.
  const vault::TokenWork use = vault.token_renewals().use(service_vault_key(provider), core::CancelToken());
  if (!use.held()) throw service_error("Could not reach " + text + ": request cancelled");
  const std::string access_token = usable_access_token(context, vault, cloud_base, provider, use.cancel());
  const std::string url = management_api_base(context.endpoints, provider) + std::string(path);
  if (!net::is_private_channel_url(url)) {
    throw service_error("Could not reach " + text + ": the service address must use https");
  }
  const net::HttpClient client = cloud::build_cloud_http_client(kServiceRequestTimeout);
  std::optional<net::HttpResponse> response;
  try {
    response.emplace(client.send(
        net::HttpRequest{.url = url,
                         .headers = {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}}},
        use.cancel()));
  } catch (const net::TransportError& error) {
    throw service_error("Could not reach " + text + ": " + error.what());
  }
  const int status = response->status();
  if (status == 401) {
    delete_stored_tokens(vault, provider);
    throw session_expired(provider);
  }
  core::Json answer = read_body_json_or_null(*response);
  if (status >= 200 && status <= 299) return answer;
  throw service_error(text + " API error (" + http_status_text(status) +
                      "): " + core::text_excerpt(core::text_member(answer, "message").value_or("request rejected")));
}

}  // namespace quorvel::service_oauth

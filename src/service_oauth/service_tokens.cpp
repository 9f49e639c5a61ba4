/*
 * Moves a service's tokens between the cloud's token endpoint and the vault. An exchange posts a
 * ready-made grant body and returns the JSON answer; storing turns that answer into one record
 * with an absolute expiry, which replaces the service's entry; reading gives the record back. The
 * exchange itself writes nothing, so a caller must pass its answer on to be stored.
 */
#include "service_oauth/service_tokens.hpp"

#include <limits>

#include "cloud/cloud_client.hpp"
#include "core/json.hpp"
#include "core/text_excerpt.hpp"
#include "service_oauth/service_http.hpp"
#include "vault/vault.hpp"

namespace quorvel::service_oauth {
namespace {

constexpr std::int64_t kDefaultTokenLifetime = 3600;

std::optional<std::int64_t> expires_in_of(const core::Json& answer) {
  const core::Json* value = answer.is_object() ? core::find_member(answer, "expires_in") : nullptr;
  if (value == nullptr) return std::nullopt;
  // The JSON library counts unsigned numbers as integers too, so the signed case, which includes
  // negative lifetimes, has to be separated from them.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  // A value above the signed range counts as absent and ends up with the default lifetime, as a
  // text or a fraction does.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  return std::nullopt;
}

// `now + lifetime`, held at the ends of the range: a service that answers
// an absurd lifetime must not overflow the expiry.
std::int64_t saturating_expiry(std::int64_t now, std::int64_t lifetime) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(now, lifetime, &sum)) {
    // A sum can only overflow when both parts have the same sign, so the lifetime's sign tells
    // which end was passed.
    return lifetime > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

std::int64_t unix_seconds(const core::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

void require_private_token_endpoint(std::string_view base, ServiceProvider provider) {
  if (!net::is_private_channel_url(service_oauth_config_url(base, provider, "token"))) {
    throw service_error("Could not reach Quorvel Cloud: the cloud address must use https (plain http only to this computer)");
  }
}

core::Json exchange_service_token(std::string_view base, ServiceProvider provider, const std::string& body_json,
                                  const core::CancelToken& cancel) {
  require_private_token_endpoint(base, provider);
  const net::HttpClient client = cloud::build_cloud_http_client(kServiceRequestTimeout);
  const net::HttpRequest request{.method = "POST",
                                 .url = service_oauth_config_url(base, provider, "token"),
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = body_json};
  std::optional<net::HttpResponse> response;
  try {
    response.emplace(client.send(request, cancel));
  } catch (const net::TransportError& error) {
    throw service_error("Could not reach Quorvel Cloud: " + std::string(error.what()));
  }
  const int status = response->status();
  // Read before the status is judged, because a refusal's "detail" is in the body as well.
  core::Json answer = read_body_json_or_null(*response);
  if (status >= 200 && status <= 299) return answer;
  const std::string detail = core::text_excerpt(core::text_member(answer, "detail").value_or("request rejected"));
  throw service_error(service_text(provider) + " sign-in failed: " + detail);
}

StoredTokens store_service_tokens(vault::Vault& vault, const core::Clock& clock, ServiceProvider provider,
                                  const core::Json& answer, const std::optional<std::string>& previous_refresh_token) {
  std::optional<std::string> access_token = core::text_member(answer, "access_token");
  if (!access_token) throw service_error("The sign-in response had no access token");
  std::optional<std::string> refresh_token = core::text_member(answer, "refresh_token");
  // OAuth lets a refresh answer leave the refresh token out, meaning the old one stays in use;
  // without this line the next renewal would have none.
  if (!refresh_token) refresh_token = previous_refresh_token;
  // With the clock at 1000, an "expires_in" of 600 gives expiry 1600, and a missing one gives
  // 4600.
  const StoredTokens tokens{
      .access_token = std::move(*access_token),
      .refresh_token = std::move(refresh_token),
      .expires_at = saturating_expiry(unix_seconds(clock), expires_in_of(answer).value_or(kDefaultTokenLifetime))};
  vault.set(service_vault_key(provider), core::to_json_text(tokens));
  return tokens;
}

StoredTokens read_stored_tokens(vault::Vault& vault, ServiceProvider provider) {
  std::string text;
  try {
    // The vault's own failures are caught here apart from the parsing below, so an entry that
    // exists but cannot be parsed keeps the reader's message.
    text = vault.get(service_vault_key(provider));
  } catch (const core::AppError&) {
    // Missing, locked or broken: either way the user has to sign in.
    throw service_error("Sign in to " + service_text(provider) + " first");
  }
  try {
    return core::read_json_text<StoredTokens>(text);
  } catch (const core::JsonReadError& error) {
    throw service_error(error.what());
  }
}

}  // namespace quorvel::service_oauth

/*
 * Runs an OAuth sign-in in two halves joined by a random state value. The first half reads the
 * cloud's settings, checks the redirect address, files the verifier under the state in the context
 * and returns the address to open. The second half reads the callback link, takes the pending
 * entry back by its state, sends code and verifier to the cloud and puts the answer's tokens in
 * the vault. Both halves therefore need the same context. Status and disconnect need no context:
 * they work from the vault entry, and status also asks the cloud for its settings.
 */
#include "service_oauth/service_sign_in.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>
#include <cstdint>
#include <map>

#include "cloud/cloud_client.hpp"
#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "service_oauth/pkce.hpp"
#include "service_oauth/service_http.hpp"
#include "service_oauth/service_tokens.hpp"
#include "service_oauth/form_encoding.hpp"
#include "vault/vault.hpp"

namespace quorvel::service_oauth {
namespace {

namespace urls = boost::urls;

// In base64, 48 bytes come to 64 characters without padding, inside the 43 to 128 that PKCE allows
// for a verifier; 24 bytes come to 32.
constexpr std::size_t kVerifierBytes = 48;
constexpr std::size_t kStateBytes = 24;

struct NetworkOrigin {
  std::string scheme{};
  std::string host{};
  std::uint16_t port = 0;
  bool operator==(const NetworkOrigin&) const = default;
};

// The origin of an absolute address whose scheme has one (http, https, ws,
// wss, ftp); none for anything else, which then matches nothing.
std::optional<NetworkOrigin> network_origin_of(std::string_view address) {
  const auto parsed = urls::parse_uri(address);
  if (!parsed) return std::nullopt;
  const urls::url_view& url = *parsed;
  switch (url.scheme_id()) {
    case urls::scheme::http:
    case urls::scheme::https:
    case urls::scheme::ws:
    case urls::scheme::wss:
    case urls::scheme::ftp:
      break;
    default:
      return std::nullopt;
  }
  const std::string host = core::ascii_lower(url.host());
  if (host.empty()) return std::nullopt;
  std::uint16_t port = urls::default_port(url.scheme_id());
  if (url.has_port() && !url.port().empty()) {
    const std::string_view text = url.port();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  }
  return NetworkOrigin{.scheme = core::ascii_lower(url.scheme()), .host = host, .port = port};
}

std::string authorize_address(const ServiceEndpoints& endpoints, ServiceProvider provider, const OAuthConfig& config,
                              const std::string& state, const std::string& challenge) {
  std::string address = authorize_endpoint(endpoints, provider);
  const auto append = [&](std::string_view name, std::string_view value) {
    address += address.find('?') == std::string::npos ? '?' : '&';
    address += form_encode(name);
    address += '=';
    address += form_encode(value);
  };
  // Both optionals are read unchecked here, so the settings must have passed is_usable first.
  append("client_id", *config.client_id);
  append("redirect_uri", *config.redirect_uri);
  append("response_type", "code");
  append("state", state);
  append("code_challenge", challenge);
  append("code_challenge_method", "S256");
  if (const std::string_view scope = requested_scope(provider); !scope.empty()) append("scope", scope);
  return address;
}

bool is_usable(const OAuthConfig& config) { return config.enabled && config.client_id && config.redirect_uri; }

struct SignInCallback {
  ServiceProvider provider = ServiceProvider::kSupabase;
  std::map<std::string, std::string> query{};  // the last value of each name
};

SignInCallback read_callback(std::string_view link) {
  const auto parsed = urls::parse_uri(link);
  if (!parsed) throw service_error("Malformed sign-in callback");
  const urls::url_view& url = *parsed;
  std::string_view path = url.encoded_path();
  while (path.starts_with('/')) path.remove_prefix(1);
  // Keeps the first path segment only, so "/neon" and "/neon/" both name the same service.
  path = path.substr(0, path.find('/'));
  const auto provider = core::enum_from_text<ServiceProvider>(path);
  if (url.encoded_host() != "oauth" || !provider) throw service_error("Unknown sign-in callback");

  SignInCallback callback{.provider = *provider};
  // The option reads "+" as a blank, as form encoding does: "a+b" arrives as "a b".
  for (const auto& param : url.params(urls::encoding_opts(true))) {
    callback.query[param.key] = param.value;
  }
  return callback;
}

std::string query_value(const SignInCallback& callback, const std::string& name, std::string_view missing) {
  const auto found = callback.query.find(name);
  // Only an absent name is refused; "state=" is handed on as an empty text.
  if (found == callback.query.end()) throw service_error(std::string(missing));
  return found->second;
}

}  // namespace

OAuthConfig fetch_oauth_config(std::string_view base, ServiceProvider provider) {
  const net::HttpClient client = cloud::build_cloud_http_client(kOAuthConfigTimeout);
  std::optional<net::HttpResponse> response;
  try {
    response.emplace(client.send(net::HttpRequest{.url = service_oauth_config_url(base, provider, "config")}));
  } catch (const net::TransportError& error) {
    throw service_error("Could not reach Quorvel Cloud: " + std::string(error.what()));
  }
  if (response->status() < 200 || response->status() > 299) {
    throw service_error("Quorvel Cloud could not provide the sign-in settings");
  }
  std::string body;
  try {
    // The transfer can still fail while the body is read, after a good status, so this step needs
    // its own translation of the transport error.
    body = response->read_all();
  } catch (const net::TransportError& error) {
    throw service_error(error.what());
  }
  try {
    return core::read_json_text<OAuthConfig>(body);
  } catch (const core::JsonReadError&) {
    throw service_error("error decoding response body");
  }
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = network_origin_of(a);
  const auto second = network_origin_of(b);
  // Both must hold a value: comparing the optionals themselves would call two unreadable addresses
  // equal.
  return first && second && *first == *second;
}

std::string start_service_sign_in(ServiceOAuthContext& context, std::string_view base, ServiceProvider provider) {
  const OAuthConfig config = fetch_oauth_config(base, provider);
  if (!is_usable(config)) throw service_error(service_text(provider) + " sign-in is not enabled yet");
  // The service sends the code to the redirect address, so that address must share the cloud's
  // origin. Checking before anything is recorded means a refusal leaves no pending sign-in behind.
  if (!same_origin(base, *config.redirect_uri)) {
    throw service_error("Quorvel Cloud returned an unexpected sign-in address");
  }
  std::string verifier = random_base64_token(kVerifierBytes);
  const std::string state = random_base64_token(kStateBytes);
  // Must be computed before the verifier is moved into the pending entry below. The browser's
  // address carries only this hash; the verifier itself stays in the context until the exchange.
  const std::string challenge = code_challenge_s256(verifier);
  const auto now = context.steady_clock->now();
  context.pending_sign_ins.add(
      state, PendingServiceSignIn{.verifier = std::move(verifier), .created = now, .provider = provider}, now);
  return authorize_address(context.endpoints, provider, config, state, challenge);
}

ServiceProvider complete_service_sign_in(ServiceOAuthContext& context, vault::Vault& vault, std::string_view base,
                                         std::string_view callback_url) {
  const SignInCallback callback = read_callback(callback_url);
  const std::string text = service_text(callback.provider);
  // This check and the two lookups below come before the pending entry is taken, so a link that
  // fails them leaves that entry in place.
  if (callback.query.contains("error")) throw service_error(text + " sign-in was cancelled");
  const std::string state = query_value(callback, "state", "Sign-in callback had no state");
  const std::string code = query_value(callback, "code", "Sign-in callback had no code");

  const std::optional<PendingServiceSignIn> pending = context.pending_sign_ins.take(state);
  // The service is compared too, so a state issued for Neon is refused on a "supabase" link. An
  // unknown, mismatched or stale entry gets the same sentence.
  if (!pending || pending->provider != callback.provider ||
      !is_pending_sign_in_fresh(*pending, context.steady_clock->now())) {
    throw service_error("This sign-in link expired. Start again.");
  }
  const core::Json answer = exchange_service_token(
      base, callback.provider, core::to_json_text(AuthorizationCodeGrant{.code = code, .code_verifier = pending->verifier}));
  // No earlier refresh token is passed on: if the answer has none, none is stored, rather than one
  // left from a previous sign-in.
  store_service_tokens(vault, *context.wall_clock, callback.provider, answer, std::nullopt);
  return callback.provider;
}

ServiceOAuthStatus service_sign_in_status(vault::Vault& vault, std::string_view base, ServiceProvider provider) {
  bool available = false;
  try {
    available = is_usable(fetch_oauth_config(base, provider));
  } catch (const core::AppError&) {
    // An unreachable or unready cloud only means sign-in is not offered now.
  }
  // Connected means only that an entry exists; its expiry is not looked at, and it is reported
  // even when the cloud is unreachable.
  return ServiceOAuthStatus{.available = available, .connected = vault.has(service_vault_key(provider))};
}

void disconnect_service(vault::Vault& vault, ServiceProvider provider) { vault.remove(service_vault_key(provider)); }

}  // namespace quorvel::service_oauth

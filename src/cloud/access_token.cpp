#include "cloud/access_token.hpp"

#include <optional>

#include "cloud/cloud_client.hpp"
#include "cloud/cloud_errors.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "vault/vault.hpp"

namespace quorvel::cloud {
namespace {

constexpr std::string_view kRefreshTokenEntry = "cloud-refresh-token";

void ignore_failure(auto&& step) {
  try {
    step();
  } catch (const std::exception&) {
    // Best effort: the rejection itself is what the caller must see.
  }
}

}  // namespace

TokenResponse read_token_response(net::HttpResponse& response) {
  const std::string text = read_cloud_success_text(response);
  try {
    return core::read_json_text<TokenResponse>(text);
  } catch (const core::JsonReadError& error) {
    throw cloud_secret_json_error(error.what(), text);
  }
}

std::string get_cloud_me(std::string_view base, std::string_view access_token, const core::CancelToken& cancel) {
  const net::HttpClient client = build_cloud_http_client();
  net::HttpResponse response = send_cloud_request(
      client, CloudRequest{.url = cloud_endpoint(base, "/me"), .access_token = std::string(access_token)}, cancel);
  return read_cloud_json_response(response);
}

std::string ensure_cloud_access_token(vault::Vault& vault, std::string_view base, const core::CancelToken& cancel) {
  std::string token = vault.get("cloud-access-token");
  try {
    get_cloud_me(base, token, cancel);
    vault.note_accepted_cloud_token(token);
    return token;
  } catch (const core::AppError& error) {
    if (!is_cloud_unauthorized(error)) throw;
  }
  return refresh_cloud_tokens(vault, base, cancel);
}

std::string refresh_cloud_tokens(vault::Vault& vault, std::string_view base, const core::CancelToken& cancel) {
  // Another caller's refresh may take minutes (three attempts at /me, then
  // /auth/refresh); a cancelled caller does not wait for it to end. A
  // profile switch cancels this one and waits for it.
  const vault::TokenWork renewal = vault.token_renewals().renew(kRefreshTokenEntry, cancel);
  if (!renewal.held()) throw cloud_cancelled_error();
  const core::CancelToken& stop = renewal.cancel();
  std::optional<std::string> stored;
  try {
    stored = vault.get("cloud-access-token");
  } catch (const core::AppError&) {
  }
  if (stored) {
    try {
      get_cloud_me(base, *stored, stop);
      vault.note_accepted_cloud_token(*stored);
      return *stored;
    } catch (const core::AppError& error) {
      if (stop.is_cancelled()) throw cloud_cancelled_error();
      if (!is_cloud_unauthorized(error)) throw;
    }
  }
  const std::string refresh_token = vault.get(kRefreshTokenEntry);
  try {
    const net::HttpClient client = build_cloud_http_client();
    core::Json body = core::Json::object();
    body["refreshToken"] = refresh_token;
    net::HttpResponse response = send_cloud_request_once(client, CloudRequest{.method = "POST",
                                                                              .url = cloud_endpoint(base, "/auth/refresh"),
                                                                              .json_body = body.dump(),
                                                                              .body_is_secret = true},
                                                            stop);
    const TokenResponse tokens = read_token_response(response);
    // Written even when a switch began meanwhile: the refresh token was
    // spent, and the switch waits, so the pair lands in this profile.
    const std::string email = vault::read_cloud_user_email(vault).value_or("");
    vault::store_cloud_session(vault, tokens.access_token, tokens.refresh_token, tokens.user_id, email);
    vault.note_accepted_cloud_token(tokens.access_token);
    return tokens.access_token;
  } catch (const core::AppError& error) {
    if (stop.is_cancelled()) throw cloud_cancelled_error();
    if (is_cloud_unauthorized(error)) {
      ignore_failure([&] { vault::clear_cloud_tokens(vault); });
      ignore_failure([&] { vault.set("cloud-pending-sync", "1"); });
      // Redacted: the cloud's detail may quote a token.
      ignore_failure([&] { vault::record_last_sync_error(vault, error.what()); });
    }
    throw;
  }
}

}  // namespace quorvel::cloud

#pragma once
// The signed-in cloud session: proving the access token before an
// authenticated call and exchanging the refresh token when the cloud rejects
// it. Refreshes of one vault are serialised (`Vault::token_renewals`), so a
// refresh token is spent once even when many callers find the access token
// expired together, and a profile switch cancels and awaits a refresh.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "core/record.hpp"
#include "net/http_client.hpp"

namespace quorvel::vault {
class Vault;
}

namespace quorvel::cloud {

struct TokenResponse {
  std::string access_token{};
  std::string refresh_token{};
  std::string token_type{};
  std::int64_t expires_in = 0;
  std::string user_id{};
};

constexpr auto record_description(const TokenResponse*) {
  using T = TokenResponse;
  return core::describe_record<T>("TokenResponse", core::required("accessToken", &T::access_token),
                                  core::required("refreshToken", &T::refresh_token),
                                  core::required("tokenType", &T::token_type),
                                  core::required("expiresIn", &T::expires_in), core::required("userId", &T::user_id));
}

// Reads a sign-in or refresh answer. Throws the cloud error of a failed
// status, or Store "cloud json: {}; body=<N bytes withheld>" (the answer may
// hold tokens; see cloud_secret_json_error).
TokenResponse read_token_response(net::HttpResponse& response);

// GET {base}/me with the token; the account record's JSON text. `cancel`
// closes the transfer.
std::string get_cloud_me(std::string_view base, std::string_view access_token,
                         const core::CancelToken& cancel = core::CancelToken());

// The stored access token once the cloud has accepted it, refreshed when it
// answered 401; the token returned is noted as accepted in the vault.
// Throws CredentialMissing without a stored token.
std::string ensure_cloud_access_token(vault::Vault& vault, std::string_view base,
                                      const core::CancelToken& cancel = core::CancelToken());

// As a renewal of the vault's "cloud-refresh-token": the stored access
// token when the cloud accepts it (another caller refreshed already), else a
// new one from POST {base}/auth/refresh. A rejected refresh token (401)
// clears the tokens, marks synchronisation pending and records the error
// before it is thrown. `cancel`, and a profile switch, end the wait for
// another caller's refresh and each exchange with `cloud_cancelled_error`;
// a refresh another caller runs goes on. A new pair that arrived is stored
// in the profile the refresh began in. The token returned is noted as
// accepted in the vault.
std::string refresh_cloud_tokens(vault::Vault& vault, std::string_view base,
                                 const core::CancelToken& cancel = core::CancelToken());

}  // namespace quorvel::cloud

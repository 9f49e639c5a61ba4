#include "cloud/cloud_sign_out.hpp"

#include <optional>
#include <string>

#include "cloud/cloud_client.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "vault/vault.hpp"

namespace quorvel::cloud {
namespace {

// The entry's value; none when it is absent or the vault cannot answer.
std::optional<std::string> stored_secret(vault::Vault& vault, std::string_view name) {
  try {
    return vault.get(name);
  } catch (const core::AppError&) {
    return std::nullopt;
  }
}

void report_sign_out(std::string_view base, const std::string& access_token, const std::string& refresh_token) {
  try {
    core::Json body = core::Json::object();
    body["refreshToken"] = refresh_token;
    const net::HttpClient client = build_cloud_http_client();
    send_cloud_request(client, CloudRequest{.method = "POST",
                                            .url = cloud_endpoint(base, "/auth/logout"),
                                            .access_token = access_token,
                                            .json_body = body.dump(),
                                            .body_is_secret = true,
                                            // Ending a session twice ends it once: a report the
                                            // cloud may not have had is sent again, so a sign-out
                                            // does not leave the session alive there.
                                            .resend = net::Resend::kAfterAnyFailure});
  } catch (const std::exception&) {
    // The session ends here whatever the cloud made of the report.
  }
}

}  // namespace

void end_cloud_session(vault::Vault& vault, std::string_view base) noexcept {
  const std::optional<std::string> access_token = stored_secret(vault, "cloud-access-token");
  const std::optional<std::string> refresh_token = stored_secret(vault, "cloud-refresh-token");
  if (access_token && refresh_token) report_sign_out(base, *access_token, *refresh_token);
  vault::clear_cloud_tokens(vault);
  for (const std::string_view name :
       {"cloud-user-email", "cloud-user-id", "cloud-last-sync-at", "cloud-pending-sync", "cloud-last-sync-error"}) {
    try {
      vault.remove(name);
    } catch (const core::AppError&) {
      // A failed removal does not stop the next one.
    }
  }
}

}  // namespace quorvel::cloud

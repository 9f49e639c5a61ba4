#include "cloud/cloud_access.hpp"

#include <exception>

#include "cloud/cloud_client.hpp"
#include "cloud/cloud_errors.hpp"
#include "cloud/access_token.hpp"
#include "cloud/url_component.hpp"
#include "core/app_error.hpp"
#include "vault/signed_in_user.hpp"
#include "vault/vault.hpp"

namespace quorvel::cloud {

CloudAccess open_cloud_access(store::LocalStore& store, vault::Vault& vault, const core::CancelToken& cancel) {
  if (!vault::has_cloud_session(vault)) throw core::AppError::store("CLOUD_NO_SESSION");
  CloudAccess access{.base = cloud_api_base_url(store), .cancel = cancel, .vault = &vault};
  // The check costs a round trip (two more on a new connection) before every
  // operation; once the cloud took the token, a refusal of the operation's
  // own request leads to the same refresh.
  const std::string stored = vault.get("cloud-access-token");
  access.access_token =
      vault.is_accepted_cloud_token(stored) ? stored : ensure_cloud_access_token(vault, access.base, cancel);
  return access;
}

std::string fetch_cloud_text(const CloudAccess& access, std::string_view method, std::string_view path,
                             net::Resend resend, std::optional<std::string> json_body) {
  const net::HttpClient client = build_cloud_http_client();
  CloudRequest request{.method = std::string(method),
                       .url = cloud_endpoint(access.base, path),
                       .access_token = access.access_token,
                       .json_body = std::move(json_body),
                       .resend = resend};
  std::exception_ptr refused;
  try {
    net::HttpResponse response = send_cloud_request(client, request, access.cancel);
    return read_cloud_success_text(response);
  } catch (const core::AppError& error) {
    if (access.vault == nullptr || !is_cloud_unauthorized(error)) throw;
    refused = std::current_exception();
  }
  const std::string renewed = refresh_cloud_tokens(*access.vault, access.base, access.cancel);
  // The cloud still takes the token it refused here: the refusal is this
  // request's own, and sending it again would meet it again.
  if (renewed == access.access_token) std::rethrow_exception(refused);
  request.access_token = renewed;
  net::HttpResponse response = send_cloud_request(client, request, access.cancel);
  return read_cloud_success_text(response);
}

std::string cloud_path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") throw core::AppError::store("CLOUD_VALIDATION:invalid id");
  return encode_url_component(id);
}

}  // namespace quorvel::cloud

#include "cloud/cloud_password_reset.hpp"

#include "cloud/cloud_client.hpp"
#include "core/json.hpp"

namespace quorvel::cloud {
namespace {

// The answer's body is read (so a failed read is reported) and dropped.
void post_without_session(store::LocalStore& store, std::string_view path, const core::Json& body,
                          bool body_is_secret) {
  const std::string base = cloud_api_base_url(store);
  const net::HttpClient client = build_cloud_http_client();
  net::HttpResponse response = send_cloud_request(client, CloudRequest{.method = "POST",
                                                                       .url = cloud_endpoint(base, path),
                                                                       .json_body = body.dump(),
                                                                       .body_is_secret = body_is_secret});
  read_cloud_success_text(response);
}

}  // namespace

void request_password_reset_mail(store::LocalStore& store, const CloudForgotInput& input) {
  core::Json body = core::Json::object();
  body["email"] = input.email;
  post_without_session(store, "/auth/forgot-password", body, false);
}

void request_password_reset(store::LocalStore& store, const CloudResetInput& input) {
  core::Json body = core::Json::object();
  body["token"] = input.token;
  body["newPassword"] = input.new_password;
  // A reset token and a password: over a private channel only, as a session token.
  post_without_session(store, "/auth/reset-password", body, true);
}

}  // namespace quorvel::cloud

/*
 * Posts the sign-in requests and turns their answers into records; the tokens go back to the
 * caller and nothing is stored here. Each request builds its JSON body and sends it through
 * post_sign_in. Sign-in and registration leave the answer to read_token_response, while the poll
 * reads its own record, since its tokens may still be absent.
 */
#include "cloud/cloud_sign_in.hpp"

#include "cloud/cloud_client.hpp"
#include "core/json.hpp"

namespace quorvel::cloud {
namespace {

// The body holds a password: it goes only over a private channel, as a token would.
net::HttpResponse post_sign_in(std::string_view base, std::string_view path, const core::Json& body) {
  const net::HttpClient client = build_cloud_http_client();
  // No resend rule is set, so the POST default applies: a registration that timed out is not sent
  // again, as the cloud may already have acted on it.
  return send_cloud_request(client, CloudRequest{.method = "POST",
                                                 .url = cloud_endpoint(base, path),
                                                 .json_body = body.dump(),
                                                 .body_is_secret = true});
}

}  // namespace

TokenResponse request_password_sign_in(std::string_view base, std::string_view email, std::string_view password) {
  core::Json body = core::Json::object();
  body["email"] = email;
  body["password"] = password;
  net::HttpResponse response = post_sign_in(base, "/auth/login", body);
  return read_token_response(response);
}

TokenResponse request_registration(std::string_view base, std::string_view email, std::string_view password,
                                   std::string_view display_name) {
  core::Json body = core::Json::object();
  body["email"] = email;
  body["password"] = password;
  // Sent as given, even when empty; filling in default_display_name is up to the caller.
  body["displayName"] = display_name;
  net::HttpResponse response = post_sign_in(base, "/auth/register", body);
  return read_token_response(response);
}

DesktopPollResponse request_desktop_poll(std::string_view base, std::string_view state) {
  core::Json body = core::Json::object();
  body["state"] = state;
  net::HttpResponse response = post_sign_in(base, "/auth/desktop/poll", body);
  const std::string text = read_cloud_success_text(response);
  try {
    return core::read_json_text<DesktopPollResponse>(text);
  } catch (const core::JsonReadError& error) {
    throw cloud_secret_json_error(error.what(), text);
  }
}

std::string default_display_name(std::string_view email) { return std::string(email.substr(0, email.find('@'))); }

}  // namespace quorvel::cloud

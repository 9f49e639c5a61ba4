#include "cloud/cloud_web_handoff.hpp"

#include "cloud/cloud_client.hpp"
#include "cloud/cloud_session.hpp"
#include "core/json.hpp"
#include "vault/cloud_session.hpp"

namespace quorvel::cloud {

WebHandoffResponse request_web_handoff(vault::Vault& vault, store::LocalStore& store,
                                       const CloudWebHandoffInput& input) {
  const std::string path = input.path.value_or(std::string(kDefaultWebHandoffPath));
  if (!vault::has_cloud_session(vault)) throw core::AppError::store("CLOUD_NO_SESSION");
  const std::string base = cloud_api_base_url(store);
  const std::string token = ensure_cloud_access_token(vault, base);
  core::Json body = core::Json::object();
  body["path"] = path;
  const net::HttpClient client = build_cloud_http_client();
  net::HttpResponse response = send_cloud_request(client, CloudRequest{.method = "POST",
                                                                       .url = cloud_endpoint(base, "/me/web-handoff"),
                                                                       .access_token = token,
                                                                       .json_body = body.dump()});
  const std::string text = read_cloud_success_text(response);
  try {
    return core::read_json_text<WebHandoffResponse>(text);
  } catch (const core::JsonReadError& error) {
    throw cloud_json_error(error.what(), text);
  }
}

}  // namespace quorvel::cloud

/*
 * Asks the cloud, within the current session, for an address that opens a web page signed in.
 */
#include "cloud/cloud_web_handoff.hpp"

#include "cloud/cloud_access.hpp"
#include "cloud/cloud_client.hpp"
#include "core/json.hpp"

namespace quorvel::cloud {

WebHandoffResponse request_web_handoff(vault::Vault& vault, store::LocalStore& store,
                                       const CloudWebHandoffInput& input) {
  core::Json body = core::Json::object();
  // Only an absent path takes the default; an empty one is sent as it is.
  body["path"] = input.path.value_or(std::string(kDefaultWebHandoffPath));
  // A POST the cloud may already have handled is not repeated.
  const std::string text = fetch_cloud_text(open_cloud_access(store, vault), "POST", "/me/web-handoff",
                                           net::Resend::kOnlyWhenUnreached, body.dump());
  try {
    return core::read_json_text<WebHandoffResponse>(text);
  } catch (const core::JsonReadError& error) {
    throw cloud_json_error(error.what(), text);
  }
}

}  // namespace quorvel::cloud

/*
 * Sends one authenticated request to the cloud and turns anything but a 2xx answer into a thrown
 * error, so callers only ever receive the text of a success.
 */
#include "sync/cloud_access.hpp"

#include "cloud/cloud_client.hpp"
#include "cloud/cloud_errors.hpp"

namespace quorvel::sync {

std::string fetch_cloud_text(const CloudAccess& access, std::string_view method, std::string_view path,
                             std::optional<std::string> json_body) {
  const net::HttpClient client = cloud::build_cloud_http_client();
  const cloud::CloudRequest request{.method = std::string(method),
                                    .url = cloud::cloud_endpoint(access.base, path),
                                    .access_token = access.access_token,
                                    .json_body = std::move(json_body)};
  net::HttpResponse response = cloud::send_cloud_request(client, request, access.cancel);
  const int status = response.status();
  // Read before the status is judged, because the error mapping needs the body text too.
  std::string text = cloud::read_cloud_body_text(response);
  if (status < 200 || status > 299) throw cloud::map_cloud_error_response(status, text);
  return text;
}

}  // namespace quorvel::sync

#include "service_oauth/service_http.hpp"

#include <boost/beast/http/status.hpp>

#include "cloud/cloud_client.hpp"
#include "core/json.hpp"

namespace quorvel::service_oauth {

std::string service_oauth_config_url(std::string_view base, ServiceProvider provider, std::string_view action) {
  return cloud::cloud_endpoint(base, "/oauth/" + service_text(provider) + "/" + std::string(action));
}

core::AppError service_error(std::string sentence) { return core::AppError::connection(std::move(sentence)); }

std::string http_status_text(int status) {
  namespace http = boost::beast::http;
  const http::status known = http::int_to_status(static_cast<unsigned>(status));
  if (known == http::status::unknown) return std::to_string(status);
  return std::to_string(status) + " " + std::string(http::obsolete_reason(known));
}

core::Json read_body_json_or_null(net::HttpResponse& response) {
  try {
    return core::parse_json(response.read_all());
  } catch (const net::TransportError&) {
  } catch (const core::JsonReadError&) {
  }
  return core::Json();
}

}  // namespace quorvel::service_oauth

#include "service_oauth/neon_connection_uri.hpp"

#include <variant>

#include "db/connection/connection_url.hpp"
#include "service_oauth/service_http.hpp"

namespace quorvel::service_oauth {

ServiceConnectionDetails parse_neon_connection_uri(std::string_view uri) {
  const std::variant<db::ConnectionAddress, db::RefusedUrl> read = db::read_connection_address(uri);
  if (const db::RefusedUrl* refused = std::get_if<db::RefusedUrl>(&read)) {
    if (refused->refusal == db::UrlRefusal::kNoHost) throw service_error("Connection string without host");
    throw service_error("Neon returned an unreadable connection string");
  }
  const db::ConnectionAddress& address = std::get<db::ConnectionAddress>(read);
  return ServiceConnectionDetails{
      .host = address.host,
      .port = address.port,
      .username = address.user,
      .password = address.password.empty() ? std::nullopt : std::optional<std::string>(address.password),
      .database = address.database};
}

}  // namespace quorvel::service_oauth

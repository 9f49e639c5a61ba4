#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>

#include "core/utf8_check.hpp"
#include "service_oauth/service_http.hpp"
#include "service_oauth/service_projects.hpp"

namespace quorvel::service_oauth {
namespace {

// Percent-decoded, or the text as written when the decoded bytes are not
// UTF-8 (the form fills a text field with it).
std::string decoded_or_written(std::string decoded, std::string_view written) {
  return core::is_valid_utf8(decoded) ? decoded : std::string(written);
}

}  // namespace

ServiceConnectionDetails parse_neon_connection_uri(std::string_view uri) {
  const auto parsed = boost::urls::parse_uri(uri);
  if (!parsed) throw service_error("Neon returned an unreadable connection string");
  const boost::urls::url_view& url = *parsed;

  std::uint16_t port = 5432;
  if (url.has_port() && !url.port().empty()) {
    const std::string_view text = url.port();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size()) {
      throw service_error("Neon returned an unreadable connection string");
    }
  }
  const std::string_view host = url.encoded_host();
  if (!url.has_authority() || host.empty()) throw service_error("Connection string without host");

  std::optional<std::string> password;
  if (url.has_password() && !url.encoded_password().empty()) {
    password = decoded_or_written(url.password(), url.encoded_password());
  }
  std::string_view database = url.encoded_path();
  while (database.starts_with('/')) database.remove_prefix(1);
  return ServiceConnectionDetails{.host = std::string(host),
                                  .port = port,
                                  .username = decoded_or_written(url.user(), url.encoded_user()),
                                  .password = std::move(password),
                                  .database = std::string(database)};
}

}  // namespace quorvel::service_oauth

#include "db/oracle/oracle_client.hpp"

#include "app/app_error.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::db::oracle {
namespace {

// Characters with a meaning in connect descriptors: parentheses and equals
// signs build parameters, quotes and backslashes escape, blanks end values.
void check_descriptor_value(std::string_view what, std::string_view value) {
  if (value.empty()) throw app::AppError::connection(fmt::format("The Oracle {} is empty", what));
  for (char c : value) {
    bool reserved = c == '(' || c == ')' || c == '=' || c == '"' || c == '\'' || c == '\\' || c == '#' ||
                    static_cast<unsigned char>(c) <= ' ';
    if (reserved)
      throw app::AppError::connection(
          fmt::format("The Oracle {} holds a character that Oracle Net does not allow there", what));
  }
}

}  // namespace

OracleSettings oracle_settings(std::string_view host, std::uint16_t port, std::string_view username,
                               std::string_view password, std::string_view database, SslMode ssl_mode) {
  return OracleSettings{.host = std::string(host),
                        .port = port,
                        .service_name = core::trim_unicode_white_space(database).empty() ? "ORCL" : std::string(database),
                        .username = std::string(username),
                        .password = std::string(password),
                        .tls = ssl_mode != SslMode::kDisable,
                        .connect_timeout_secs = 30};
}

std::string oracle_connect_descriptor(const OracleSettings& settings) {
  check_descriptor_value("host name", settings.host);
  check_descriptor_value("service name", settings.service_name);
  return fmt::format(
      "(DESCRIPTION=(CONNECT_TIMEOUT={})(ADDRESS=(PROTOCOL={})(HOST={})(PORT={}))(CONNECT_DATA=(SERVICE_NAME={})))",
      settings.connect_timeout_secs, settings.tls ? "TCPS" : "TCP", settings.host, settings.port,
      settings.service_name);
}

}  // namespace quorvel::db::oracle

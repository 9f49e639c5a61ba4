/*
 * Chooses the cloud API address from the environment, the configured value and a built-in
 * constant. Both public functions ask for the environment override first. An address that trims to
 * nothing counts as unset, so the choice falls through to the next source.
 */
#include "store/app_settings.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"

namespace quorvel::store {
namespace {

// White space goes first, then every trailing slash: " a/b// " gives "a/b", and "/" gives an empty
// string.
std::string trim_address(std::string_view text) {
  text = core::trim_unicode_white_space(text);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> environment_override() {
  const char* value = std::getenv("QUORVEL_CLOUD_API_URL");
  // A value that is not Unicode text counts as unset.
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  std::string address = trim_address(value);
  if (address.empty()) return std::nullopt;
  return address;
}

bool production_environment() {
  const char* value = std::getenv("QUORVEL_CLOUD_ENV");
  if (value == nullptr || !core::is_valid_utf8(value)) return false;
  // Case and outer white space don't matter, so " Production " matches too.
  return core::equals_ignoring_ascii_case(core::trim_unicode_white_space(value), "production");
}

}  // namespace

std::string default_cloud_api_url() {
  if (auto address = environment_override()) return *address;
  return std::string(kBuiltInCloudApiUrl);
}

std::string resolve_cloud_api_base_url(std::string_view configured) {
  if (auto address = environment_override()) return *address;
  if (production_environment()) return std::string(kBuiltInCloudApiUrl);
  std::string address = trim_address(configured);
  if (!address.empty()) return address;
  return default_cloud_api_url();
}

}  // namespace quorvel::store

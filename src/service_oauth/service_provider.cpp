/*
 * Lookups from a service to its texts and addresses, with no state and no requests: the authorize
 * and management addresses join a fixed path to whichever origin the given endpoints hold.
 */
#include "service_oauth/service_provider.hpp"

namespace quorvel::service_oauth {

std::string service_text(ServiceProvider provider) { return std::string(core::enum_text(provider)); }

// Built from the enumeration's text, so changing that text would leave earlier tokens behind under
// the old key.
std::string service_vault_key(ServiceProvider provider) { return "oauth-" + service_text(provider); }

std::string authorize_endpoint(const ServiceEndpoints& endpoints, ServiceProvider provider) {
  switch (provider) {
    case ServiceProvider::kSupabase:
      return endpoints.supabase_api_origin + "/v1/oauth/authorize";
    case ServiceProvider::kNeon:
      return endpoints.neon_oauth_origin + "/oauth2/auth";
  }
  // Reached only by a value outside the enumeration, which gets an empty address.
  return {};
}

std::string management_api_base(const ServiceEndpoints& endpoints, ServiceProvider provider) {
  switch (provider) {
    case ServiceProvider::kSupabase:
      return endpoints.supabase_api_origin + "/v1";
    case ServiceProvider::kNeon:
      return endpoints.neon_api_origin + "/api/v2";
  }
  return {};
}

std::string_view requested_scope(ServiceProvider provider) {
  return provider == ServiceProvider::kNeon ? "openid offline offline_access urn:neoncloud:projects:read" : "";
}

std::string supabase_database_host(const ServiceEndpoints& endpoints, std::string_view project_ref) {
  constexpr std::string_view kPlaceholder = "{ref}";
  std::string host = endpoints.supabase_database_host_template;
  // Replaces the first placeholder only: reference "abc" gives "db.abc.supabase.co", and a
  // template without one stays as it is.
  if (const auto at = host.find(kPlaceholder); at != std::string::npos) {
    host.replace(at, kPlaceholder.size(), project_ref);
  }
  return host;
}

}  // namespace quorvel::service_oauth

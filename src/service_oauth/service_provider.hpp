#pragma once
// The outside database services a user can sign in to (Neon, Supabase) and
// where each of them lives: the one built-in table of hosts, the authorize
// and management API addresses, the scope asked for. Not the requests.

#include <string>
#include <string_view>

#include "core/record.hpp"

namespace quorvel::service_oauth {

enum class ServiceProvider { kSupabase, kNeon };

constexpr auto enum_description(const ServiceProvider*) {
  return core::describe_enum<ServiceProvider, 2>(
      "ServiceProvider", {{{ServiceProvider::kSupabase, "supabase"}, {ServiceProvider::kNeon, "neon"}}});
}

// "supabase" or "neon": the text of arguments, vault keys and messages.
std::string service_text(ServiceProvider provider);

// "oauth-supabase" / "oauth-neon": where the service's tokens are stored.
std::string service_vault_key(ServiceProvider provider);

// The services' hosts, as scheme and host without a trailing "/". Built in;
// only in-process tests put loopback fakes here. Nothing in the environment
// or the settings changes them, so a sign-in cannot be sent elsewhere.
struct ServiceEndpoints {
  std::string neon_oauth_origin = "https://oauth2.neon.tech";
  std::string neon_api_origin = "https://console.neon.tech";
  std::string supabase_api_origin = "https://api.supabase.com";
  // "{ref}" is replaced by the project reference as it was given.
  std::string supabase_database_host_template = "db.{ref}.supabase.co";
};

// The address the browser opens, before its query.
std::string authorize_endpoint(const ServiceEndpoints& endpoints, ServiceProvider provider);

// The management API base, which a request path follows directly
// (".../api/v2" for Neon, ".../v1" for Supabase).
std::string management_api_base(const ServiceEndpoints& endpoints, ServiceProvider provider);

// The scope of the authorize request; none (empty) for Supabase.
std::string_view requested_scope(ServiceProvider provider);

// The database host of a Supabase project from the built-in template.
std::string supabase_database_host(const ServiceEndpoints& endpoints, std::string_view project_ref);

}  // namespace quorvel::service_oauth

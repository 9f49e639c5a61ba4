#pragma once
// The user's projects with an outside service, and turning one of them into
// connection settings (host, port, user, password, database) for the
// connection form. Nothing is stored apart from renewed tokens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "service_oauth/service_context.hpp"

namespace quorvel::vault {
class Vault;
}

namespace quorvel::service_oauth {

struct ServiceProject {
  std::string id{};
  std::string name{};
  std::optional<std::string> region{};
  std::optional<std::string> status{};  // always none for Neon
};

constexpr auto record_description(const ServiceProject*) {
  using T = ServiceProject;
  return core::describe_record<T>("ServiceProject", core::field("id", &T::id), core::field("name", &T::name),
                                  core::field("region", &T::region), core::field("status", &T::status));
}

struct ServiceConnectionDetails {
  std::string host{};
  std::uint16_t port = 5432;
  std::string username{};
  std::optional<std::string> password{};  // always none for Supabase
  std::string database{};
  bool operator==(const ServiceConnectionDetails&) const = default;
};

constexpr auto record_description(const ServiceConnectionDetails*) {
  using T = ServiceConnectionDetails;
  return core::describe_record<T>("ServiceConnectionDetails", core::field("host", &T::host),
                                  core::field("port", &T::port), core::field("username", &T::username),
                                  core::field("password", &T::password), core::field("database", &T::database));
}

// The first 100 Neon projects, or every Supabase project, in the service's
// order; items without a text "id" and "name" are left out. Throws the
// request's failure (service_api_get).
std::vector<ServiceProject> list_service_projects(ServiceOAuthContext& context, vault::Vault& vault,
                                                  std::string_view cloud_base, ServiceProvider provider);

// Neon: the default (or primary, or first) branch's first database and its
// owner, with the password, from the service's connection string. Supabase:
// the session-mode primary pooler, or the project's own database host as
// user "postgres" whenever the pooler cannot be read. Throws Connection
// with the Neon sentences and the requests' failures.
ServiceConnectionDetails resolve_service_connection(ServiceOAuthContext& context, vault::Vault& vault,
                                                    std::string_view cloud_base, ServiceProvider provider,
                                                    std::string_view project_id);

}  // namespace quorvel::service_oauth

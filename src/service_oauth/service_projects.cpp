#include "service_oauth/service_projects.hpp"

#include "cloud/url_component.hpp"
#include "core/json.hpp"
#include "service_oauth/neon_connection_uri.hpp"
#include "service_oauth/service_api.hpp"
#include "service_oauth/service_http.hpp"

namespace quorvel::service_oauth {
namespace {

constexpr std::uint16_t kPostgresPort = 5432;

// `value`'s member `key` when it is an array, else an empty array.
core::Json array_member(const core::Json& value, std::string_view key) {
  const core::Json* member = value.is_object() ? core::find_member(value, key) : nullptr;
  return member != nullptr && member->is_array() ? *member : core::Json::array();
}

bool is_json_true(const core::Json& item, std::string_view key) {
  const core::Json* member = item.is_object() ? core::find_member(item, key) : nullptr;
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

std::optional<ServiceProject> project_of(const core::Json& item, std::string_view region_key,
                                         std::optional<std::string_view> status_key) {
  std::optional<std::string> id = core::text_member(item, "id");
  std::optional<std::string> name = core::text_member(item, "name");
  if (!id || !name) return std::nullopt;
  return ServiceProject{.id = std::move(*id),
                        .name = std::move(*name),
                        .region = core::text_member(item, region_key),
                        .status = status_key ? core::text_member(item, *status_key) : std::nullopt};
}

std::string required_text(const core::Json& item, std::string_view key, std::string_view missing) {
  std::optional<std::string> text = core::text_member(item, key);
  if (!text) throw service_error(std::string(missing));
  return std::move(*text);
}

ServiceConnectionDetails resolve_neon(ServiceOAuthContext& context, vault::Vault& vault, std::string_view cloud_base,
                                      std::string_view project_id) {
  const auto get = [&](const std::string& path) {
    return service_api_get(context, vault, cloud_base, ServiceProvider::kNeon, path);
  };
  const std::string project = "/projects/" + cloud::encode_url_component(project_id);

  const core::Json branches = array_member(get(project + "/branches"), "branches");
  if (branches.empty()) throw service_error("This Neon project has no branches");
  const core::Json* chosen = &branches.front();
  for (const core::Json& branch : branches) {
    if (is_json_true(branch, "default") || is_json_true(branch, "primary")) {
      chosen = &branch;
      break;
    }
  }
  const std::string branch_id = required_text(*chosen, "id", "Neon branch without id");

  const core::Json databases =
      array_member(get(project + "/branches/" + cloud::encode_url_component(branch_id) + "/databases"), "databases");
  if (databases.empty()) throw service_error("This Neon branch has no databases");
  const std::string database = required_text(databases.front(), "name", "Neon database without name");
  const std::string role = required_text(databases.front(), "owner_name", "Neon database without owner");

  const core::Json answer = get(project + "/connection_uri?branch_id=" + cloud::encode_url_component(branch_id) +
                                "&database_name=" + cloud::encode_url_component(database) +
                                "&role_name=" + cloud::encode_url_component(role));
  return parse_neon_connection_uri(required_text(answer, "uri", "Neon returned no connection string"));
}

bool is_primary_pooler(const core::Json& item) {
  const std::optional<std::string> type = core::text_member(item, "database_type");
  return !type || *type == "PRIMARY";
}

// The session-mode primary pooler, else the first primary one; its host and
// user, or none when there is no such pooler or it lacks either.
std::optional<ServiceConnectionDetails> supabase_pooler_details(const core::Json& poolers) {
  if (!poolers.is_array()) return std::nullopt;
  const core::Json* chosen = nullptr;
  for (const core::Json& item : poolers) {
    if (is_primary_pooler(item) && core::text_member(item, "pool_mode") == "session") {
      chosen = &item;
      break;
    }
  }
  for (const core::Json& item : poolers) {
    if (chosen != nullptr) break;
    if (is_primary_pooler(item)) chosen = &item;
  }
  if (chosen == nullptr) return std::nullopt;
  std::optional<std::string> host = core::text_member(*chosen, "db_host");
  std::optional<std::string> user = core::text_member(*chosen, "db_user");
  if (!host || !user) return std::nullopt;
  return ServiceConnectionDetails{.host = std::move(*host),
                                  .port = kPostgresPort,
                                  .username = std::move(*user),
                                  .password = std::nullopt,
                                  .database = core::text_member(*chosen, "db_name").value_or("postgres")};
}

ServiceConnectionDetails resolve_supabase(ServiceOAuthContext& context, vault::Vault& vault,
                                          std::string_view cloud_base, std::string_view project_ref) {
  core::Json poolers;
  try {
    poolers = service_api_get(context, vault, cloud_base, ServiceProvider::kSupabase,
                              "/projects/" + cloud::encode_url_component(project_ref) + "/config/database/pooler");
  } catch (const core::AppError&) {
    // Without the pooler the project's own database host still works.
  }
  if (auto details = supabase_pooler_details(poolers)) return std::move(*details);
  return ServiceConnectionDetails{.host = supabase_database_host(context.endpoints, project_ref),
                                  .port = kPostgresPort,
                                  .username = "postgres",
                                  .password = std::nullopt,
                                  .database = "postgres"};
}

}  // namespace

std::vector<ServiceProject> list_service_projects(ServiceOAuthContext& context, vault::Vault& vault,
                                                  std::string_view cloud_base, ServiceProvider provider) {
  std::vector<ServiceProject> projects;
  if (provider == ServiceProvider::kNeon) {
    const core::Json answer = service_api_get(context, vault, cloud_base, provider, "/projects?limit=100");
    for (const core::Json& item : array_member(answer, "projects")) {
      if (auto project = project_of(item, "region_id", std::nullopt)) projects.push_back(std::move(*project));
    }
  } else {
    const core::Json answer = service_api_get(context, vault, cloud_base, provider, "/projects");
    if (answer.is_array()) {
      for (const core::Json& item : answer) {
        if (auto project = project_of(item, "region", "status")) projects.push_back(std::move(*project));
      }
    }
  }
  return projects;
}

ServiceConnectionDetails resolve_service_connection(ServiceOAuthContext& context, vault::Vault& vault,
                                                    std::string_view cloud_base, ServiceProvider provider,
                                                    std::string_view project_id) {
  return provider == ServiceProvider::kNeon ? resolve_neon(context, vault, cloud_base, project_id)
                                            : resolve_supabase(context, vault, cloud_base, project_id);
}

}  // namespace quorvel::service_oauth

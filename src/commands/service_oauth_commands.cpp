// Signing in to Neon and Supabase, and their projects as connection
// settings. The cloud base address is taken before any work; it is where
// the sign-in settings and the token exchange live.

#include "app/command_args.hpp"
#include "cloud/cloud_client.hpp"
#include "commands/command_table.hpp"
#include "service_oauth/service_projects.hpp"
#include "service_oauth/service_sign_in.hpp"

namespace quorvel::commands {
namespace {

using app::AppState;
using service_oauth::ServiceProvider;

// The address is returned by value, so a command keeps the one it read at its start even if the
// current store changes while it runs.
std::string cloud_base_of(AppState& state) { return cloud::cloud_api_base_url(*state.store.current()); }

service_oauth::ServiceOAuthStatus service_oauth_status(AppState& state, ServiceProvider provider) {
  const std::string base = cloud_base_of(state);
  // The status is worked out from the vault and the cloud base; state.service_oauth, which the
  // sign-in commands share, is not consulted.
  return service_oauth::service_sign_in_status(*state.vault, base, provider);
}

std::string service_oauth_start(AppState& state, ServiceProvider provider) {
  const std::string base = cloud_base_of(state);
  // Works on state.service_oauth and not on the vault. service_oauth_complete is given the same
  // object, so what it needs to know of this start can only be kept there.
  return service_oauth::start_service_sign_in(*state.service_oauth, base, provider);
}

std::string service_oauth_complete(AppState& state, const std::string& callback_url) {
  const std::string base = cloud_base_of(state);
  // No provider is passed: it has to come from callback_url or from what the start left in
  // state.service_oauth. service_text turns the result into the string the command returns.
  return service_oauth::service_text(
      service_oauth::complete_service_sign_in(*state.service_oauth, *state.vault, base, callback_url));
}

void service_oauth_disconnect(AppState& state, ServiceProvider provider) {
  // Needs only the vault and the provider, so no cloud base is read first.
  service_oauth::disconnect_service(*state.vault, provider);
}

std::vector<service_oauth::ServiceProject> service_list_projects(AppState& state, ServiceProvider provider) {
  const std::string base = cloud_base_of(state);
  // Gets the sign-in state as well as the vault, unlike the status command, which makes do with
  // the vault.
  return service_oauth::list_service_projects(*state.service_oauth, *state.vault, base, provider);
}

service_oauth::ServiceConnectionDetails service_resolve_connection(AppState& state, ServiceProvider provider,
                                                                   const std::string& project_id) {
  const std::string base = cloud_base_of(state);
  // The project id is looked up within the given provider, so both must belong together, as in an
  // answer of service_list_projects.
  return service_oauth::resolve_service_connection(*state.service_oauth, *state.vault, base, provider, project_id);
}

}  // namespace

void register_service_oauth_commands(app::CommandTable& table) {
  using namespace app::args;
  using app::async_command;
  // The key is "service" although the parameters are called provider. Callers depend on the key
  // alone, so a parameter can be renamed freely but the key cannot.
  table.add(async_command("service_oauth_status", &service_oauth_status, state(), named<ServiceProvider>("service")));
  table.add(async_command("service_oauth_start", &service_oauth_start, state(), named<ServiceProvider>("service")));
  table.add(
      async_command("service_oauth_complete", &service_oauth_complete, state(), named<std::string>("callbackUrl")));
  table.add(app::sync_command("service_oauth_disconnect", &service_oauth_disconnect, state(),
                              named<ServiceProvider>("service")));
  table.add(async_command("service_list_projects", &service_list_projects, state(), named<ServiceProvider>("service")));
  table.add(async_command("service_resolve_connection", &service_resolve_connection, state(),
                          named<ServiceProvider>("service"), named<std::string>("projectId")));
}

}  // namespace quorvel::commands

// The cloud account commands: so far sign-out, which ends the cloud session
// and makes the guest profile current again.

#include "app/command_args.hpp"
#include "app/guest_switch.hpp"
#include "cloud/cloud_client.hpp"
#include "cloud/cloud_sign_out.hpp"
#include "commands/command_table.hpp"
#include "store/app_settings.hpp"

namespace quorvel::commands {
namespace {

// The address the sign-out is reported to; the built-in one when the
// profile's cannot be had, since nothing before the switch may fail.
std::string sign_out_base_url(app::AppState& state) {
  try {
    return cloud::cloud_api_base_url(*state.store.current());
  } catch (const core::AppError&) {
    return store::default_cloud_api_url();
  }
}

// Fails only when the guest store cannot be opened; the cloud entries are
// gone by then (see switch_to_guest_store for what else stays).
void cloud_logout(app::AppState& state) {
  cloud::end_cloud_session(*state.vault, sign_out_base_url(state));
  store::switch_to_guest_store(state);
}

}  // namespace

void register_cloud_account_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("cloud_logout", &cloud_logout, state()));
}

}  // namespace quorvel::commands

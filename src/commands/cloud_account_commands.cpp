// The cloud account commands: signing in, registering or completing a
// browser sign-in (each switching to the account's own profile), signing
// out to the guest, the status, the guest's data, the web hand-off and the
// password reset.

#include "account/guest_merge.hpp"
#include "account/sign_in.hpp"
#include "account/sign_out.hpp"
#include "app/command_args.hpp"
#include "cloud/cloud_password_reset.hpp"
#include "cloud/cloud_web_handoff.hpp"
#include "commands/command_table.hpp"

namespace quorvel::commands {
namespace {

// The store is fetched when the call runs, so a call made after a profile switch works on the new
// profile's store. The vault goes first here, unlike in the team commands.
cloud::WebHandoffResponse cloud_web_handoff(app::AppState& state, const cloud::CloudWebHandoffInput& input) {
  return cloud::request_web_handoff(*state.vault, *state.store.current(), input);
}

// Passes the store but no vault, unlike the web hand-off. Nothing is returned, so a failure can
// reach the caller only as an exception.
void cloud_forgot_password(app::AppState& state, const cloud::CloudForgotInput& input) {
  cloud::request_password_reset_mail(*state.store.current(), input);
}

// Also works from the store and the input alone, with no vault.
void cloud_reset_password(app::AppState& state, const cloud::CloudResetInput& input) {
  cloud::request_password_reset(*state.store.current(), input);
}

}  // namespace

void register_cloud_account_commands(app::CommandTable& table) {
  using namespace app::args;
  // The account functions already take the state and their input, so they are registered directly;
  // the wrappers above exist to pick the store and vault out of the state.
  table.add(app::async_command("cloud_login", &account::sign_in_with_password, state(),
                               named<account::CloudAuthInput>("input")));
  table.add(app::async_command("cloud_register", &account::register_account, state(),
                               named<account::CloudAuthInput>("input")));
  table.add(app::async_command("cloud_desktop_poll", &account::poll_desktop_sign_in, state(),
                               named<account::CloudDesktopAuthInput>("input")));
  table.add(app::async_command("cloud_logout", &account::sign_out, state()));
  // The status and the guest summary are the two entries registered with sync_command. If either
  // came to wait on the cloud, it would belong with async_command like the others.
  table.add(app::sync_command("cloud_get_status", &account::cloud_status, state()));
  table.add(app::sync_command("cloud_guest_data_summary", &account::guest_data_summary, state()));
  table.add(app::async_command("cloud_web_handoff", &cloud_web_handoff, state(),
                               named<cloud::CloudWebHandoffInput>("input")));
  table.add(app::async_command("cloud_forgot_password", &cloud_forgot_password, state(),
                               named<cloud::CloudForgotInput>("input")));
  table.add(app::async_command("cloud_reset_password", &cloud_reset_password, state(),
                               named<cloud::CloudResetInput>("input")));
}

}  // namespace quorvel::commands

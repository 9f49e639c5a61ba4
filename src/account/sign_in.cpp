/*
 * Turns a password, a registration or a finished browser sign-in into tokens, then makes the
 * account's profile the current one. Each entry point first calls off the scheduled background
 * sync and does its cloud requests before touching the profile. With tokens in hand, all three go
 * through switch_to_account, which activates the profile and returns the summary of the finishing
 * step.
 */
#include "account/sign_in.hpp"

#include "account/profile_activation.hpp"
#include "account/sign_in_finish.hpp"
#include "cloud/cloud_client.hpp"
#include "cloud/cloud_sign_in.hpp"
#include "core/json.hpp"
#include "sync/scheduler.hpp"

namespace quorvel::account {
namespace {

// Holds the profile switch from the first local change to the end, after
// the run in flight has stopped: two sign-ins, or a sign-in and a sign-out,
// never interleave their vault, store and "active-user.json".
sync::SyncRunSummary switch_to_account(app::AppState& state, const cloud::TokenResponse& tokens,
                                       std::string_view email, bool merge_guest) {
  app::SyncRunGate::Hold hold = sync::cancel_and_await_sync_run(state);
  activate_user_profile(state, tokens.user_id);
  // The hold is moved into the finishing step, so the switch is not released between activation
  // and finish.
  return finish_cloud_sign_in(state, std::move(hold), tokens, email, merge_guest);
}

// Reads the store that is current at the time of the call. Callers ask before the switch, so the
// address comes from the profile being left.
std::string current_base_url(app::AppState& state) { return cloud::cloud_api_base_url(*state.store.current()); }

// The account record's "email" when it is a text, else "".
std::string email_of_account(std::string_view me_json) {
  const core::Json me = core::parse_json(me_json);
  const core::Json* email = me.is_object() ? core::find_member(me, "email") : nullptr;
  return email != nullptr && email->is_string() ? email->get<std::string>() : std::string();
}

}  // namespace

sync::SyncRunSummary sign_in_with_password(app::AppState& state, const CloudAuthInput& input) {
  sync::supersede_background_sync(*state.sync);
  const cloud::TokenResponse tokens =
      cloud::request_password_sign_in(current_base_url(state), input.email, input.password);
  return switch_to_account(state, tokens, input.email, input.merge_guest.value_or(false));
}

sync::SyncRunSummary register_account(app::AppState& state, const CloudAuthInput& input) {
  sync::supersede_background_sync(*state.sync);
  // Only an absent name gets the default; an empty one that was given is sent as it is.
  const std::string display_name = input.display_name.value_or(cloud::default_display_name(input.email));
  const cloud::TokenResponse tokens =
      cloud::request_registration(current_base_url(state), input.email, input.password, display_name);
  return switch_to_account(state, tokens, input.email, input.merge_guest.value_or(false));
}

DesktopPollResult poll_desktop_sign_in(app::AppState& state, const CloudDesktopAuthInput& input) {
  sync::supersede_background_sync(*state.sync);
  // Kept for both requests, so the token goes back to the same server that issued it.
  const std::string base = current_base_url(state);
  const cloud::DesktopPollResponse answer = cloud::request_desktop_poll(base, input.state);
  if (answer.status != "ready") return DesktopPollResult{.status = "pending"};
  if (!answer.tokens) throw core::AppError::store("CLOUD_DESKTOP_AUTH: ready without tokens");
  // Fetched before the switch, so an error thrown here leaves the previous profile in use.
  const std::string email = email_of_account(cloud::get_cloud_me(base, answer.tokens->access_token));
  return DesktopPollResult{
      .status = "ready",
      .sync = switch_to_account(state, *answer.tokens, email, input.merge_guest.value_or(false))};
}

}  // namespace quorvel::account

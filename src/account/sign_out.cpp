#include "account/sign_out.hpp"

#include "app/guest_switch.hpp"
#include "cloud/cloud_client.hpp"
#include "cloud/cloud_sign_out.hpp"
#include "store/app_settings.hpp"
#include "store/profile.hpp"
#include "sync/pending_sync.hpp"
#include "sync/scheduler.hpp"
#include "sync/sync_run.hpp"
#include "vault/signed_in_user.hpp"
#include "vault/vault.hpp"

namespace quorvel::account {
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

std::optional<std::string> vault_text(vault::Vault& vault, std::string_view name) {
  try {
    return vault.get(name);
  } catch (const core::AppError&) {
    return std::nullopt;
  }
}

}  // namespace

void sign_out(app::AppState& state) {
  const app::SyncRunGate::Hold hold = sync::cancel_and_await_sync_run(state);
  // A token renewal finishing after the session ended here would store a
  // live pair in the account signed out of: it is stopped and awaited first.
  const vault::TokenRenewals::SwitchHold renewals = state.vault->token_renewals().cancel_and_hold();
  cloud::end_cloud_session(*state.vault, sign_out_base_url(state));
  app::switch_to_guest_store(state);
}

CloudStatus cloud_status(app::AppState& state) {
  const store::UserProfile profile = store::store_get_user_profile(*state.store.current());
  vault::Vault& vault = *state.vault;
  std::optional<std::string> last_error = vault_text(vault, "cloud-last-sync-error");
  if (last_error && last_error->empty()) last_error.reset();
  return CloudStatus{.logged_in = vault::has_cloud_session(vault),
                     .email = vault::read_cloud_user_email(vault),
                     .user_id = vault_text(vault, "cloud-user-id"),
                     .last_sync_at = sync::read_last_sync_at(vault),
                     .api_base_url = profile.settings.cloud_api_url,
                     .cloud_enabled = profile.settings.cloud_enabled,
                     .pending_sync = sync::has_pending_sync(vault),
                     .last_error = std::move(last_error)};
}

}  // namespace quorvel::account

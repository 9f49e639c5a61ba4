#include "account/sign_in_finish.hpp"

#include <filesystem>

#include "account/guest_merge.hpp"
#include "app/guest_switch.hpp"
#include "cloud/cloud_errors.hpp"
#include "core/log.hpp"
#include "core/time_stamp.hpp"
#include "store/local_store.hpp"
#include "sync/pending_sync.hpp"
#include "vault/vault.hpp"

namespace quorvel::account {
namespace {

// Back to the guest after a failed merge or session write; a switch that
// fails too leaves things as it does, and the first error is the one told.
void return_to_guest(app::AppState& state) {
  try {
    app::switch_to_guest_store(state);
  } catch (const core::AppError&) {
  }
}

bool guest_store_exists(const app::AppState& state) {
  std::error_code missing;
  return std::filesystem::exists(state.store.root() / store::kGuestFolderName / store::kStoreFileName, missing);
}

// A switch that came while the first run worked (another sign-in, a
// sign-out) cancelled it and makes another profile current once this call
// lets the gate go: the account it signed in is no longer the one in use.
core::AppError taken_over_error() {
  return core::AppError::store("CLOUD_CANCELLED:another sign-in or a sign-out took over");
}

sync::SyncRunSummary deferred_first_run(vault::Vault& vault, const core::AppError& error) {
  const std::string text = error.what();
  core::log_line("cloud auth", "signed in, first sync deferred: " + text);
  sync::keep_failed_run_pending(vault, text);
  return sync::SyncRunSummary{.server_time = core::now_rfc3339_utc(), .deferred = true};
}

}  // namespace

sync::SyncRunSummary finish_cloud_sign_in(app::AppState& state, app::SyncRunGate::Hold switch_hold,
                                          const cloud::TokenResponse& tokens, std::string_view email,
                                          bool merge_guest) {
  try {
    if (merge_guest && guest_store_exists(state)) merge_guest_data(state);
    vault::store_cloud_session(*state.vault, tokens.access_token, tokens.refresh_token, tokens.user_id, email);
  } catch (const core::AppError&) {
    return_to_guest(state);
    throw;
  }
  try {
    state.vault->remove("cloud-last-sync-at");
  } catch (const core::AppError&) {
    // Then the first run is an ordinary one; it pushes what changed.
  }
  const core::CancelToken cancel;
  const app::SyncRunGate::Hold run_hold = state.sync->runs.hand_to_run(std::move(switch_hold), cancel);
  // The gate is held to the end, so what a deferred run writes lands in the
  // account's vault.
  const sync::SyncTarget target = sync::current_sync_target(state, cancel);
  try {
    return sync::run_cloud_sync_held(target);
  } catch (const core::AppError& error) {
    if (cloud::is_cloud_unauthorized(error)) throw;
    // Cancelled and not by the exit: a switch waits for this gate.
    if (cancel.is_cancelled() && !state.sync->runs.closing().is_cancelled()) {
      sync::keep_failed_run_pending(*target.vault, taken_over_error().what());
      throw taken_over_error();
    }
    return deferred_first_run(*target.vault, error);
  }
}

}  // namespace quorvel::account

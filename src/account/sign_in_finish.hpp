#pragma once
// Finishing a sign-in once the account's profile is current: the guest's
// data merged on request, the session stored, the first synchronisation run
// or left to the background.

#include <string_view>

#include "app/app_state.hpp"
#include "app/sync_control.hpp"
#include "cloud/access_token.hpp"
#include "sync/sync_run.hpp"

namespace quorvel::account {

// After activate_user_profile of `tokens.user_id`, with the profile switch
// `switch_hold` still held. A failed merge or session write makes the guest
// profile current again and throws its error. Otherwise the session is
// stored, "cloud-last-sync-at" dropped and the first run made on the gate
// the switch held. Its summary is returned; a run refused with
// "CLOUD_UNAUTHORIZED" throws, the account staying current; a run that a
// later switch (a sign-in or a sign-out) cancelled throws Store
// "CLOUD_CANCELLED:another sign-in or a sign-out took over", since that
// switch makes another profile current, and leaves "cloud-pending-sync" "1"
// in the account's vault; any other failure gives the deferred summary
// (counts 0, `deferred` true), with "cloud-pending-sync" "1", the error
// recorded and a "[cloud auth]" line.
sync::SyncRunSummary finish_cloud_sign_in(app::AppState& state, app::SyncRunGate::Hold switch_hold,
                                          const cloud::TokenResponse& tokens, std::string_view email,
                                          bool merge_guest);

}  // namespace quorvel::account

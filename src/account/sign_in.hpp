#pragma once
// Opening a cloud session on this machine: a password sign-in, a
// registration, or a sign-in completed in the browser and polled for. Each
// ends in the same switch to the account's own profile.

#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "core/record.hpp"
#include "sync/sync_run.hpp"

namespace quorvel::account {

struct CloudAuthInput {
  std::string email{};
  std::string password{};
  std::optional<std::string> display_name{};  // registration only
  std::optional<bool> merge_guest{};          // none: false
};

constexpr auto record_description(const CloudAuthInput*) {
  using C = CloudAuthInput;
  return core::describe_record<C>("CloudAuthInput", core::required("email", &C::email),
                                  core::required("password", &C::password),
                                  core::field("displayName", &C::display_name),
                                  core::field("mergeGuest", &C::merge_guest));
}

struct CloudDesktopAuthInput {
  std::string state{};
  std::optional<bool> merge_guest{};
};

constexpr auto record_description(const CloudDesktopAuthInput*) {
  using C = CloudDesktopAuthInput;
  return core::describe_record<C>("CloudDesktopAuthInput", core::required("state", &C::state),
                                  core::field("mergeGuest", &C::merge_guest));
}

struct DesktopPollResult {
  std::string status{};                       // "ready" or "pending"
  std::optional<quorvel::sync::SyncRunSummary> sync{};  // null unless ready
};

constexpr auto record_description(const DesktopPollResult*) {
  using R = DesktopPollResult;
  return core::describe_record<R>("DesktopPollResult", core::field("status", &R::status),
                                  core::field("sync", &R::sync));
}

// POST /auth/login, then the switch: activate_user_profile and
// finish_cloud_sign_in with the input's e-mail unchanged. A scheduled
// background run gives way first. A refused sign-in throws its cloud error
// and changes nothing local.
sync::SyncRunSummary sign_in_with_password(app::AppState& state, const CloudAuthInput& input);

// The same through POST /auth/register; without a display name the address
// up to its first "@" is sent.
sync::SyncRunSummary register_account(app::AppState& state, const CloudAuthInput& input);

// POST /auth/desktop/poll: any status but "ready" (byte for byte) answers
// pending and changes nothing; "ready" without tokens throws Store
// "CLOUD_DESKTOP_AUTH: ready without tokens"; else the e-mail is taken from
// GET /me ("" when not a string) and the switch made.
DesktopPollResult poll_desktop_sign_in(app::AppState& state, const CloudDesktopAuthInput& input);

}  // namespace quorvel::account

#pragma once
// Signing out to the guest profile, and what the front end shows of the
// cloud account and its synchronisation.

#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "core/record.hpp"

namespace quorvel::account {

// The answer of `cloud_get_status`.
struct CloudStatus {
  bool logged_in = false;
  std::optional<std::string> email{};
  std::optional<std::string> user_id{};
  std::optional<std::string> last_sync_at{};
  std::string api_base_url{};
  bool cloud_enabled = false;
  bool pending_sync = false;
  std::optional<std::string> last_error{};
  bool operator==(const CloudStatus&) const = default;
};

constexpr auto record_description(const CloudStatus*) {
  using S = CloudStatus;
  return core::describe_record<S>(
      "CloudStatus", core::field("loggedIn", &S::logged_in), core::field("email", &S::email),
      core::field("userId", &S::user_id), core::field("lastSyncAt", &S::last_sync_at),
      core::field("apiBaseUrl", &S::api_base_url), core::field("cloudEnabled", &S::cloud_enabled),
      core::field("pendingSync", &S::pending_sync), core::field("lastError", &S::last_error));
}

// Holds the profile switch (the run in flight stopped first) and the vault's
// token work (renewals in flight cancelled and awaited) from the first vault
// change to the end: reports the session to the cloud when both tokens
// are stored (every outcome ignored), drops the eight cloud entries and
// makes the guest profile current. Throws only the guest switch's error.
void sign_out(app::AppState& state);

// The profile's stored cloud settings (no environment override) and the
// vault's session and synchronisation entries; a vault read that fails
// gives null or false. Throws the store's error when the profile cannot be
// read.
CloudStatus cloud_status(app::AppState& state);

}  // namespace quorvel::account

#pragma once
// The sign-ins started and not yet completed, kept in memory only and looked
// up by their OAuth state. Lost when the process ends, so a callback after a
// restart finds nothing.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "service_oauth/service_provider.hpp"

namespace quorvel::service_oauth {

// A sign-in is valid while it is less than this old.
inline constexpr std::chrono::seconds kPendingSignInLifetime{600};

struct PendingServiceSignIn {
  std::string verifier{};
  std::chrono::steady_clock::time_point created{};
  ServiceProvider provider = ServiceProvider::kSupabase;
};

// True while `entry` is younger than kPendingSignInLifetime at `now`.
bool is_pending_sign_in_fresh(const PendingServiceSignIn& entry, std::chrono::steady_clock::time_point now);

// The table of pending sign-ins. Thread-safe; its mutex is held only for an
// insertion or a removal, never across a request. A failure while it is held
// marks it poisoned for good.
class PendingSignIns {
 public:
  // Removes every entry that is no longer fresh at `now`, then stores `entry`
  // under `state`. Throws Connection "oauth state poisoned".
  void add(const std::string& state, PendingServiceSignIn entry, std::chrono::steady_clock::time_point now);

  // Removes the entry stored under `state` and returns it (none when there
  // is none). Throws Connection "oauth state poisoned".
  std::optional<PendingServiceSignIn> take(const std::string& state);

 private:
  std::mutex mutex_;  // guards poisoned_ and entries_
  bool poisoned_ = false;
  std::unordered_map<std::string, PendingServiceSignIn> entries_;
};

}  // namespace quorvel::service_oauth

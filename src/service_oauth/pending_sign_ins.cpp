#include "service_oauth/pending_sign_ins.hpp"

#include "core/app_error.hpp"

namespace quorvel::service_oauth {
namespace {

core::AppError poisoned_table_error() { return core::AppError::connection("oauth state poisoned"); }

}  // namespace

bool is_pending_sign_in_fresh(const PendingServiceSignIn& entry, std::chrono::steady_clock::time_point now) {
  return now - entry.created < kPendingSignInLifetime;
}

void PendingSignIns::add(const std::string& state, PendingServiceSignIn entry,
                         std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (poisoned_) throw poisoned_table_error();
  try {
    std::erase_if(entries_, [&](const auto& item) { return !is_pending_sign_in_fresh(item.second, now); });
    entries_.insert_or_assign(state, std::move(entry));
  } catch (...) {
    // The table may be half changed; no later sign-in trusts it.
    poisoned_ = true;
    throw;
  }
}

std::optional<PendingServiceSignIn> PendingSignIns::take(const std::string& state) {
  std::lock_guard lock(mutex_);
  if (poisoned_) throw poisoned_table_error();
  const auto found = entries_.find(state);
  if (found == entries_.end()) return std::nullopt;
  PendingServiceSignIn entry = std::move(found->second);
  entries_.erase(found);
  return entry;
}

}  // namespace quorvel::service_oauth

/*
 * Registers token work under one mutex so that a profile switch can cancel it and wait for it to
 * finish. Both use and renew go through enter, and renew then also takes the entry's renewal lock.
 * cancel_and_hold raises switches_, cancels what is registered and blocks until the last TokenWork
 * has left; the SwitchHold lowers the count when it goes.
 */
#include "vault/token_renewals.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorvel::vault {

TokenWork::TokenWork(TokenWork&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      id_(other.id_),
      cancel_(other.cancel_),
      link_(std::move(other.link_)),
      mutex_(std::move(other.mutex_)),
      lock_(std::move(other.lock_)) {
  // A moved-from optional still holds a value, so it is emptied here to leave the lock with the
  // new object alone.
  other.lock_.reset();
}

TokenWork::~TokenWork() {
  // The renewal lock goes before the switch that may wait for this work
  // hears that it has left.
  lock_.reset();
  if (owner_ != nullptr) owner_->leave(id_);
}

TokenWork TokenRenewals::enter(std::string_view entry, const core::CancelToken& cancel) {
  TokenWork work;
  // The callback captures a copy of the token rather than `work`, which may be moved when it is
  // returned.
  work.link_ = cancel.on_cancel([own = work.cancel_] { own.cancel(); });
  std::lock_guard lock(mutex_);
  // Checked under the same mutex as the registration, so work is either refused or already in
  // work_ when a switch collects the tokens.
  if (switches_ > 0) return work;
  work.id_ = next_id_++;
  work_.emplace(work.id_, Entry{.entry = std::string(entry), .cancel = work.cancel_});
  work.owner_ = this;
  return work;
}

TokenWork TokenRenewals::use(std::string_view entry, const core::CancelToken& cancel) {
  TokenWork work = enter(entry, cancel);
  if (work.cancel_.is_cancelled()) return TokenWork();
  return work;
}

TokenWork TokenRenewals::renew(std::string_view entry, const core::CancelToken& cancel) {
  TokenWork work = enter(entry, cancel);
  if (!work.held()) return work;
  work.mutex_ = renewal_locks_.mutex_for(std::string(entry));
  // Waits with mutex_ released and the work already registered, so a switch can reach its token
  // and end the wait.
  work.lock_.emplace(*work.mutex_, work.cancel_);
  if (!work.lock_->owns_lock()) return TokenWork();
  return work;
}

TokenRenewals::SwitchHold TokenRenewals::cancel_and_hold() {
  std::vector<core::CancelToken> tokens;
  {
    std::lock_guard lock(mutex_);
    ++switches_;
    for (const auto& [id, work] : work_) tokens.push_back(work.cancel);
  }
  // Outside the mutex: a token's interrupts may take locks its holder waits on.
  for (const core::CancelToken& token : tokens) token.cancel();
  std::unique_lock lock(mutex_);
  // New work cannot prolong this wait, since switches_ is already raised. The calling thread must
  // hold no registered TokenWork itself, or the wait never ends.
  left_.wait(lock, [&] { return work_.empty(); });
  return SwitchHold(this);
}

TokenRenewals::SwitchHold::~SwitchHold() {
  if (owner_ != nullptr) owner_->end_switch();
}

std::size_t TokenRenewals::work_for_test(std::string_view entry) {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(work_.begin(), work_.end(), [&](const auto& item) { return item.second.entry == entry; }));
}

void TokenRenewals::leave(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    work_.erase(id);
  }
  left_.notify_all();
}

void TokenRenewals::end_switch() {
  std::lock_guard lock(mutex_);
  --switches_;
}

}  // namespace quorvel::vault

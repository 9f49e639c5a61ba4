#include "ai/request_registry.hpp"

#include <optional>
#include <utility>

namespace quorvel::ai {

void AiRequestRegistry::drop_expired(Clock::time_point now) {
  std::erase_if(early_cancels_, [now](const auto& entry) { return now - entry.second >= kEarlyCancelLifetime; });
}

RequestRegistration AiRequestRegistry::register_request(const std::string& id, Clock::time_point now) {
  RequestRegistration registration;
  std::optional<core::CancelToken> replaced;
  {
    std::lock_guard lock(mutex_);
    drop_expired(now);
    if (early_cancels_.erase(id) > 0) {
      registration.token.cancel();
      return registration;
    }
    registration.ticket = next_ticket_++;
    auto [it, inserted] = running_.try_emplace(id);
    if (!inserted) replaced = it->second.token;
    it->second = Running{.token = registration.token, .ticket = registration.ticket};
  }
  // The earlier run under this id stops; fired outside the lock because a
  // token's interrupts may take their own locks.
  if (replaced) replaced->cancel();
  return registration;
}

void AiRequestRegistry::unregister_request(const std::string& id, std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  const auto it = running_.find(id);
  if (it != running_.end() && it->second.ticket == ticket) running_.erase(it);
  early_cancels_.erase(id);
}

void AiRequestRegistry::cancel_request(const std::string& id, Clock::time_point now) {
  core::CancelToken to_fire;
  bool fire = false;
  {
    std::lock_guard lock(mutex_);
    drop_expired(now);
    const auto it = running_.find(id);
    if (it != running_.end()) {
      to_fire = std::move(it->second.token);
      running_.erase(it);
      fire = true;
    } else {
      early_cancels_[id] = now;
    }
  }
  // Outside the lock: the token's interrupts may take their own locks.
  if (fire) to_fire.cancel();
}

}  // namespace quorvel::ai

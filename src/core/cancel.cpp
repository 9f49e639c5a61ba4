#include "core/cancel.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace quorvel::core {

struct CancelRegistration::State {
  std::mutex mutex;  // guards next_id, interrupts and the setting of cancelled; held while interrupts run
  // Read without the mutex: callers ask is_cancelled() under locks of their
  // own that their interrupts take, so waiting on this mutex there could
  // deadlock with a cancel() running those interrupts. Set before they run,
  // so a caller woken by one sees it.
  std::atomic<bool> cancelled = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> interrupts;
};

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { release(); }

void CancelRegistration::release() {
  if (!state_ || id_ == 0) return;
  // Taking the mutex waits for an interrupt that is running right now, so
  // the caller may free what the interrupt uses once this returns.
  std::lock_guard lock(state_->mutex);
  state_->interrupts.erase(id_);
  state_.reset();
  id_ = 0;
}

CancelToken::CancelToken() : state_(std::make_shared<CancelRegistration::State>()) {}

void CancelToken::cancel() const {
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) return;
  state_->cancelled = true;
  for (auto& [id, interrupt] : state_->interrupts) interrupt();
}

bool CancelToken::is_cancelled() const { return state_->cancelled.load(); }

CancelRegistration CancelToken::on_cancel(std::function<void()> interrupt) const {
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) {
    interrupt();
    return {};
  }
  const std::uint64_t id = state_->next_id++;
  state_->interrupts.emplace(id, std::move(interrupt));
  return CancelRegistration(state_, id);
}

std::optional<std::chrono::milliseconds> Deadline::remaining() const {
  if (!at) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*at - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

Deadline Deadline::earliest(const Deadline& other) const {
  if (!at) return other;
  if (!other.at) return *this;
  return Deadline{.at = std::min(*at, *other.at)};
}

}  // namespace quorvel::core

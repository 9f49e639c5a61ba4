#include "core/cancel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace quorvel::core {

// Interrupts run without the mutex held: an interrupt often takes another
// lock (a pool's, a session's) whose holder may be asking `is_cancelled`
// at that moment, and holding both in opposite orders froze the process.
struct CancelRegistration::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;  // guards next_id, interrupts, running_id, canceller
  std::condition_variable interrupt_finished;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> interrupts;
  std::uint64_t running_id = 0;    // the interrupt `cancel` runs now, 0 for none
  std::thread::id canceller{};     // the thread running the interrupts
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
  std::unique_lock lock(state_->mutex);
  state_->interrupts.erase(id_);
  // Waits for this interrupt if it is running right now, so the caller may
  // free what it uses once this returns; an interrupt that drops its own
  // registration does not wait for itself.
  if (state_->canceller != std::this_thread::get_id()) {
    state_->interrupt_finished.wait(lock, [this] { return state_->running_id != id_; });
  }
  lock.unlock();
  state_.reset();
  id_ = 0;
}

CancelToken::CancelToken() : state_(std::make_shared<CancelRegistration::State>()) {}

void CancelToken::cancel() const {
  std::unique_lock lock(state_->mutex);
  if (state_->cancelled.load()) return;
  // Set under the mutex, so no interrupt is registered after the last one
  // taken below: `on_cancel` runs those at once.
  state_->cancelled.store(true);
  state_->canceller = std::this_thread::get_id();
  while (!state_->interrupts.empty()) {
    auto next = state_->interrupts.begin();
    const std::function<void()> interrupt = std::move(next->second);
    state_->running_id = next->first;
    state_->interrupts.erase(next);
    lock.unlock();
    interrupt();
    lock.lock();
    state_->running_id = 0;
    state_->interrupt_finished.notify_all();
  }
  state_->canceller = std::thread::id{};
}

bool CancelToken::is_cancelled() const { return state_->cancelled.load(); }

CancelRegistration CancelToken::on_cancel(std::function<void()> interrupt) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      const std::uint64_t id = state_->next_id++;
      state_->interrupts.emplace(id, std::move(interrupt));
      return CancelRegistration(state_, id);
    }
  }
  interrupt();
  return {};
}

bool sleep_unless_cancelled(const CancelToken& cancel, std::chrono::steady_clock::duration delay) {
  struct Wake {
    std::mutex mutex;  // guards woken
    std::condition_variable cv;
    bool woken = false;
  };
  const auto wake = std::make_shared<Wake>();
  const CancelRegistration registration = cancel.on_cancel([wake] {
    std::lock_guard lock(wake->mutex);
    wake->woken = true;
    wake->cv.notify_all();
  });
  std::unique_lock lock(wake->mutex);
  wake->cv.wait_for(lock, delay, [&] { return wake->woken; });
  return !wake->woken;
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

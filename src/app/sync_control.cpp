#include "app/sync_control.hpp"

#include <vector>

namespace quorvel::app {

SyncRunGate::Hold::~Hold() {
  if (gate_ != nullptr) gate_->leave(id_);
}

std::optional<SyncRunGate::Hold> SyncRunGate::enter_run(const core::CancelToken& cancel) {
  // Declared before the lock, so it is released after it: its interrupt
  // takes the mutex, and releasing waits for an interrupt in progress.
  const core::CancelRegistration wake = cancel.on_cancel([this] {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  const std::uint64_t id = next_id_++;
  runs_.emplace(id, cancel);
  changed_.wait(lock, [&] { return closed_ || cancel.is_cancelled() || (!held_ && switches_waiting_ == 0); });
  if (closed_ || cancel.is_cancelled()) {
    runs_.erase(id);
    return std::nullopt;
  }
  held_ = true;
  return Hold(this, id);
}

SyncRunGate::Hold SyncRunGate::cancel_runs_and_hold() {
  std::vector<core::CancelToken> tokens;
  {
    std::lock_guard lock(mutex_);
    ++switches_waiting_;
    for (const auto& [id, token] : runs_) tokens.push_back(token);
  }
  // Outside the mutex: a token's interrupts take it.
  for (const core::CancelToken& token : tokens) token.cancel();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !held_; });
  --switches_waiting_;
  held_ = true;
  return Hold(this, 0);
}

SyncRunGate::Hold SyncRunGate::hand_to_run(Hold switch_hold, const core::CancelToken& cancel) {
  bool cancel_now = false;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    runs_.emplace(id, cancel);
    // A waiting switch took its list of runs before this one was in it.
    cancel_now = closed_ || switches_waiting_ > 0;
    switch_hold.gate_ = nullptr;  // the gate stays held, now by the run
  }
  // Outside the mutex: the token's interrupts take it.
  if (cancel_now) cancel.cancel();
  return Hold(this, id);
}

void SyncRunGate::close() {
  std::vector<core::CancelToken> tokens;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& [id, token] : runs_) tokens.push_back(token);
    changed_.notify_all();
  }
  for (const core::CancelToken& token : tokens) token.cancel();
  closing_.cancel();
}

std::size_t SyncRunGate::runs_for_test() {
  std::lock_guard lock(mutex_);
  return runs_.size();
}

std::size_t SyncRunGate::switches_waiting_for_test() {
  std::lock_guard lock(mutex_);
  return switches_waiting_;
}

void SyncRunGate::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  held_ = false;
  if (id != 0) runs_.erase(id);
  changed_.notify_all();
}

void SyncControl::close() {
  {
    std::lock_guard lock(scheduler_mutex);
    scheduler.closed = true;
  }
  runs.close();
}

}  // namespace quorvel::app

#include "app/sync_control.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"

namespace quorvel::app {
namespace {

// The variable's JSON form; none keeps the product's duration.
struct SyncTimingsOverride {
  std::optional<std::int64_t> debounce_ms{};
  std::optional<std::int64_t> startup_delay_ms{};
  std::optional<std::int64_t> exit_flush_deadline_ms{};
  std::optional<std::int64_t> exit_flush_poll_ms{};
};

constexpr auto record_description(const SyncTimingsOverride*) {
  using R = SyncTimingsOverride;
  return core::describe_record<R>("SyncTimingsOverride", core::field("debounceMs", &R::debounce_ms),
                                  core::field("startupDelayMs", &R::startup_delay_ms),
                                  core::field("exitFlushDeadlineMs", &R::exit_flush_deadline_ms),
                                  core::field("exitFlushPollMs", &R::exit_flush_poll_ms));
}

// The range a test may give a duration: past an hour a wait is never meant
// to end, and a deadline that far ahead would overflow the clock; the exit
// flush's poll must wait at all, or its loop spins.
constexpr std::chrono::milliseconds kLongestTestDuration = std::chrono::hours(1);
constexpr std::chrono::milliseconds kShortestPoll{1};

void set_duration(std::string_view key, const std::optional<std::int64_t>& milliseconds,
                  std::chrono::milliseconds& duration, std::chrono::milliseconds shortest) {
  if (!milliseconds) return;
  if (*milliseconds < 0) {
    core::log_line("sync", std::string(kTestSyncTimingsVariable) + ": " + std::string(key) +
                               " is negative; the product's duration stays");
    return;
  }
  const std::int64_t bounded = std::min<std::int64_t>(*milliseconds, kLongestTestDuration.count());
  duration = std::max(std::chrono::milliseconds(bounded), shortest);
  if (duration.count() != *milliseconds) {
    core::log_line("sync", std::string(kTestSyncTimingsVariable) + ": " + std::string(key) + " taken as " +
                               std::to_string(duration.count()) + " ms");
  }
}

}  // namespace

SyncTimings sync_timings_at_start() {
  SyncTimings timings;
  const char* text = std::getenv(kTestSyncTimingsVariable);
  if (text == nullptr) return timings;
  SyncTimingsOverride given;
  try {
    given = core::read_json_text<SyncTimingsOverride>(text);
  } catch (const core::JsonReadError& error) {
    // A test knob never stops or weakens the program: the product's durations.
    core::log_line("sync", std::string(kTestSyncTimingsVariable) + " ignored: " + error.what());
    return timings;
  }
  const std::chrono::milliseconds any{0};
  set_duration("debounceMs", given.debounce_ms, timings.debounce, any);
  set_duration("startupDelayMs", given.startup_delay_ms, timings.startup_delay, any);
  set_duration("exitFlushDeadlineMs", given.exit_flush_deadline_ms, timings.exit_flush_deadline, any);
  set_duration("exitFlushPollMs", given.exit_flush_poll_ms, timings.exit_flush_poll, kShortestPoll);
  return timings;
}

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

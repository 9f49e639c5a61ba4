#pragma once
// What cloud synchronisation keeps per application, shared by the shell's
// hooks, the profile switch and the synchronisation engine (src/sync/)
// without their knowing each other: the background scheduler's record, the
// gate that lets one run at a time use the profile, and the durations the
// triggers wait. The behaviour lives in src/sync/; this is the state.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/cancel.hpp"

namespace quorvel::app {

// How long the synchronisation triggers wait. The defaults are the product's;
// tests set others before anything is scheduled (in process, or for the
// binary through sync_timings_at_start).
struct SyncTimings {
  // A marked change waits this long for the next one before a background run.
  std::chrono::milliseconds debounce{1000};
  // After start-up, before changes left pending by an earlier run are handed on.
  std::chrono::milliseconds startup_delay{2000};
  // The whole exit flush: waiting for a running synchronisation and the push.
  std::chrono::milliseconds exit_flush_deadline{12000};
  // How often the exit flush looks whether a background run has ended.
  std::chrono::milliseconds exit_flush_poll{50};
  bool operator==(const SyncTimings&) const = default;
};

// The test-only environment variable through which a test gives the binary
// other trigger durations, as JSON in milliseconds:
// {"debounceMs":50,"startupDelayMs":50,"exitFlushDeadlineMs":3000,"exitFlushPollMs":5};
// a member left out keeps the product's duration.
inline constexpr const char* kTestSyncTimingsVariable = "QUORVEL_TEST_SYNC_TIMINGS";

// The durations of this run: the product's, or those the test-only variable
// gives, each within sane bounds (at most an hour; the exit flush's poll at
// least a millisecond). A variable that is not such an object, or a
// negative member, is ignored with a log line: it never stops start-up.
SyncTimings sync_timings_at_start();

// The background scheduler (src/sync/scheduler.hpp).
struct SyncSchedulerRecord {
  // A background task is inside its run section.
  bool running = false;
  // A request arrived while `running`: the task runs once more.
  bool rerun_requested = false;
  // Moved on by every scheduled task and every supersede; a waiting task
  // whose ticket differs gives way.
  std::uint64_t run_counter = 0;
  // The application is ending: nothing new is scheduled or started.
  bool closed = false;
  bool operator==(const SyncSchedulerRecord&) const = default;
};

// One synchronisation run at a time, and none across a profile switch. A run
// enters with its cancel token and holds the gate to its end, so it works on
// the store and vault file it began with. A profile switch cancels the run
// that holds the gate and every run waiting for it, waits until the gate is
// free and keeps it while it switches; closing (at exit) cancels every run,
// present and future. Thread-safe.
class SyncRunGate {
 public:
  // The gate held by a run or a switch; released on destruction.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : gate_(other.gate_), id_(other.id_) { other.gate_ = nullptr; }
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class SyncRunGate;
    Hold(SyncRunGate* gate, std::uint64_t id) : gate_(gate), id_(id) {}
    SyncRunGate* gate_;
    std::uint64_t id_;  // 0 for a switch
  };

  // Waits until no run or switch holds the gate and takes it for a run that
  // `cancel` stops. None when `cancel` fires first (a switch cancels waiting
  // runs too) or the gate is closed; then the gate was never taken.
  std::optional<Hold> enter_run(const core::CancelToken& cancel);

  // For a profile switch: cancels the run holding the gate and every run
  // waiting for it, waits until the holder has left and keeps the gate until
  // the returned hold goes. Runs asked for meanwhile wait and then work on
  // the new profile.
  [[nodiscard]] Hold cancel_runs_and_hold();

  // Hands a switch's hold to a run that `cancel` stops, without the gate
  // ever being free: the run works on the profile the switch made current
  // (a sign-in's first run). From then on a switch cancels it like any run;
  // one already waiting, or a closed gate, cancels it at once.
  [[nodiscard]] Hold hand_to_run(Hold switch_hold, const core::CancelToken& cancel);

  // At exit: cancels every run and `closing()`; `enter_run` answers none from
  // now on. Does not wait.
  void close();

  // Fired by `close`, for waits that must end when the application does.
  const core::CancelToken& closing() const { return closing_; }

  // How many runs hold or wait for the gate; how many switches wait.
  std::size_t runs_for_test();
  std::size_t switches_waiting_for_test();

 private:
  void leave(std::uint64_t id);

  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  bool held_ = false;
  std::size_t switches_waiting_ = 0;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, core::CancelToken> runs_{};  // entered or waiting
  core::CancelToken closing_{};
};

struct SyncControl {
  // Read by the triggers; set before anything is scheduled.
  SyncTimings timings{};
  std::mutex scheduler_mutex;  // guards scheduler, held only to read or change it
  SyncSchedulerRecord scheduler{};
  SyncRunGate runs{};
  // Set once when the exit flush starts; every later close is refused.
  std::atomic<bool> exit_flush_started{false};

  // The application is ending: no background run is scheduled or started
  // any more and every run is cancelled. Does not wait for them.
  void close();
};

}  // namespace quorvel::app

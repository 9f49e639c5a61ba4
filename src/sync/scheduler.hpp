#pragma once
// Background synchronisation: requests are debounced on the runtime's timers
// (a request waits the debounce time and gives way to a newer one), one
// background run at a time, one more right after it when requests arrived
// during it, and the event "cloud-synced" after each. Also the call that a
// profile switch makes first.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "core/record.hpp"
#include "sync/sync_run.hpp"

namespace quorvel::sync {

// The payload of "cloud-synced".
struct CloudSyncedEvent {
  bool ok = false;
  std::uint64_t conflicts = 0;
  std::vector<ConflictSummary> conflict_summaries{};
  std::optional<std::string> error{};  // redacted
  bool pending_sync = false;
  bool operator==(const CloudSyncedEvent&) const = default;
};

constexpr auto record_description(const CloudSyncedEvent*) {
  using E = CloudSyncedEvent;
  return core::describe_record<E>("CloudSyncedEvent", core::field("ok", &E::ok),
                                  core::field("conflicts", &E::conflicts),
                                  core::field("conflictSummaries", &E::conflict_summaries),
                                  core::field("error", &E::error), core::field("pendingSync", &E::pending_sync));
}

// One background attempt: the work of a run and what it reports.
using BackgroundAttempt = std::function<CloudSyncedEvent()>;

// The part of a background task whose wait ended with its ticket current:
// takes the run section (or leaves a rerun to the task inside it), runs
// `attempt`, emits its event as "cloud-synced", and again at once when
// requests came meanwhile. Whatever `attempt` throws is logged redacted and
// reported as a failed attempt: the section is always left. Never throws.
void run_background_section(const app::AppHandle& app, app::SyncControl& control, const BackgroundAttempt& attempt);

// Asks for a background run after the debounce time; returns at once.
void schedule_background_sync(const app::AppHandle& app);

// A scheduled background run that has not started gives way and a requested
// rerun is dropped; a run in progress goes on.
void supersede_background_sync(app::SyncControl& control);

// The program is closing: nothing is scheduled or started any more, a
// scheduled run gives way and a requested rerun is dropped; a run in progress
// goes on (the exit flush waits for it).
void stop_background_sync(app::SyncControl& control);

// Whether a background run is inside its run section.
bool is_sync_running(app::SyncControl& control);

// `cloud_pull_on_focus`: schedules a background run when synchronisation is
// on and a session exists; true when it did. Never throws.
bool pull_on_focus(const app::AppHandle& app);

// What a profile switch calls first: a scheduled background run gives way,
// the run in flight and every run waiting are cancelled and awaited, and no
// run starts until the returned hold goes. Keep it across the whole switch.
[[nodiscard]] app::SyncRunGate::Hold cancel_and_await_sync_run(app::AppState& state);

}  // namespace quorvel::sync

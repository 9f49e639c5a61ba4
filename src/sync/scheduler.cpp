#include "sync/scheduler.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/redact.hpp"
#include "core/runtime.hpp"
#include "store/profile.hpp"
#include "sync/pending_sync.hpp"
#include "vault/signed_in_user.hpp"
#include "vault/vault.hpp"

namespace quorvel::sync {
namespace {

// What one background attempt reports; the work of step 4.
CloudSyncedEvent background_outcome(const app::AppHandle& app) {
  app::AppState* state = app.try_app_state();
  if (state == nullptr) return CloudSyncedEvent{.error = "app state unavailable"};
  vault::Vault& vault = *state->vault;
  const core::CancelToken cancel;
  // Held to the end of the attempt: the flag and error written after a
  // failure belong to the profile the run worked on.
  const std::optional<app::SyncRunGate::Hold> hold = state->sync->runs.enter_run(cancel);
  if (!hold) return CloudSyncedEvent{.error = sync_cancelled_error().what(), .pending_sync = has_pending_sync(vault)};
  const SyncTarget target = current_sync_target(*state, cancel);
  store::UserProfile profile;
  try {
    profile = store::store_get_user_profile(*target.store);
  } catch (const core::AppError& error) {
    return CloudSyncedEvent{.error = error.what(), .pending_sync = has_pending_sync(vault)};
  }
  if (!profile.settings.cloud_enabled) {
    // Synchronisation switched off discards what was pending.
    clear_pending_sync(vault);
    return CloudSyncedEvent{.ok = true};
  }
  if (!vault::has_cloud_session(vault)) return CloudSyncedEvent{.pending_sync = has_pending_sync(vault)};
  try {
    SyncRunSummary summary = run_cloud_sync_held(target);
    return CloudSyncedEvent{.ok = true,
                            .conflicts = summary.conflicts,
                            .conflict_summaries = std::move(summary.conflict_summaries),
                            .pending_sync = has_pending_sync(vault)};
  } catch (const core::AppError& error) {
    const std::string text = error.what();
    core::log_line("cloud auto-sync", text);
    keep_failed_run_pending(vault, text);
    return CloudSyncedEvent{.error = text, .pending_sync = true};
  }
}

// The attempt's event; a failure that is not a cloud or store answer (one
// the attempt does not report itself) becomes a failed attempt here, so the
// task always leaves the run section.
CloudSyncedEvent guarded_attempt(const app::AppHandle& app, const BackgroundAttempt& attempt) {
  std::string text;
  try {
    return attempt();
  } catch (const std::exception& error) {
    text = core::redact_secrets(error.what());
  } catch (...) {
    text = "background synchronisation failed";
  }
  core::log_line("cloud auto-sync", text);
  app::AppState* state = app.try_app_state();
  return CloudSyncedEvent{.error = text, .pending_sync = state != nullptr && has_pending_sync(*state->vault)};
}

}  // namespace

void run_background_section(const app::AppHandle& app, app::SyncControl& control, const BackgroundAttempt& attempt) {
  for (;;) {
    {
      std::lock_guard lock(control.scheduler_mutex);
      // Spawned just before the program began closing.
      if (control.scheduler.closed) return;
      if (control.scheduler.running) {
        control.scheduler.rerun_requested = true;
        return;
      }
      control.scheduler.running = true;
      control.scheduler.rerun_requested = false;
    }
    const CloudSyncedEvent event = guarded_attempt(app, attempt);
    bool rerun = false;
    {
      std::lock_guard lock(control.scheduler_mutex);
      rerun = control.scheduler.rerun_requested && !control.scheduler.closed;
      control.scheduler.running = false;
      control.scheduler.rerun_requested = false;
    }
    app.emit_event("cloud-synced", core::to_json_text(event));
    if (!rerun) return;
  }
}

void schedule_background_sync(const app::AppHandle& app) {
  app::AppState* state = app.try_app_state();
  if (state == nullptr) return;
  std::shared_ptr<app::SyncControl> control = state->sync;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(control->scheduler_mutex);
    if (control->scheduler.closed) return;
    if (control->scheduler.running) {
      control->scheduler.rerun_requested = true;
      return;
    }
    ticket = ++control->scheduler.run_counter;
  }
  // The wait is a timer, not a sleeping worker: a burst of changes costs one
  // timer each and one task at the end.
  app.runtime().timers().schedule(control->timings.debounce, [app, control, ticket] {
    std::lock_guard lock(control->scheduler_mutex);
    // A newer request or a supersede came during the wait; closed at exit,
    // nothing new starts (the shell then waits only for what runs already).
    if (control->scheduler.closed || control->scheduler.run_counter != ticket) return;
    app.runtime().spawn([app, control] {
      run_background_section(app, *control, [&app] { return background_outcome(app); });
    });
  });
}

void supersede_background_sync(app::SyncControl& control) {
  std::lock_guard lock(control.scheduler_mutex);
  ++control.scheduler.run_counter;
  control.scheduler.rerun_requested = false;
}

void stop_background_sync(app::SyncControl& control) {
  std::lock_guard lock(control.scheduler_mutex);
  control.scheduler.closed = true;
}

bool is_sync_running(app::SyncControl& control) {
  std::lock_guard lock(control.scheduler_mutex);
  return control.scheduler.running;
}

bool pull_on_focus(const app::AppHandle& app) {
  app::AppState* state = app.try_app_state();
  if (state == nullptr) return false;
  try {
    if (!store::store_get_user_profile(*state->store.current()).settings.cloud_enabled) return false;
  } catch (const core::AppError&) {
    return false;
  }
  if (!vault::has_cloud_session(*state->vault)) return false;
  schedule_background_sync(app);
  return true;
}

app::SyncRunGate::Hold cancel_and_await_sync_run(app::AppState& state) {
  supersede_background_sync(*state.sync);
  return state.sync->runs.cancel_runs_and_hold();
}

}  // namespace quorvel::sync

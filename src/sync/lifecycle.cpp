#include "sync/lifecycle.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "store/profile.hpp"
#include "sync/pending_sync.hpp"
#include "sync/scheduler.hpp"
#include "sync/sync_run.hpp"
#include "vault/signed_in_user.hpp"

namespace quorvel::sync {
namespace {

constexpr std::string_view kExitFlushTag = "cloud exit-flush";

// Whether the current profile has synchronisation on; false when it cannot
// be read.
bool cloud_enabled(app::AppState& state) {
  try {
    return store::store_get_user_profile(*state.store.current()).settings.cloud_enabled;
  } catch (const core::AppError&) {
    return false;
  }
}

void set_pending(vault::Vault& vault) {
  try {
    vault.set("cloud-pending-sync", "1");
  } catch (const core::AppError&) {
    // Not reported: the program is closing.
  }
}

void close_main_window(const app::AppHandle& app) {
  if (app.destroy_main_window()) return;
  core::log_line(kExitFlushTag, "destroy failed: the main window is gone");
  app.exit_app();
}

// The flush's synchronisation run (a whole run: push and pull), bounded by
// `deadline`.
void run_flush_sync(const app::AppHandle& app, app::AppState& state,
                          std::chrono::steady_clock::time_point deadline) {
  const core::CancelToken cancel;
  const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{0});
  const core::Runtime::DeadlineGuard timer = app.runtime().cancel_after(cancel, left);
  const std::optional<app::SyncRunGate::Hold> hold = state.sync->runs.enter_run(cancel);
  if (!hold) {
    // A direct run held the gate past the deadline, or the program exits.
    if (std::chrono::steady_clock::now() >= deadline) {
      core::log_line(kExitFlushTag, "timed out waiting for in-flight sync");
    }
    return;
  }
  const SyncTarget target = current_sync_target(state, cancel);
  try {
    run_cloud_sync_held(target);
  } catch (const core::AppError& error) {
    // A run past the deadline was cancelled where it stood, transfer closed.
    if (std::chrono::steady_clock::now() >= deadline) {
      core::log_line(kExitFlushTag, "timed out");
    } else {
      core::log_line(kExitFlushTag, fmt::format("sync failed: {}", error.what()));
    }
    set_pending(*target.vault);
  }
}

}  // namespace

bool startup_sync_check(const app::AppHandle& app) {
  app::AppState* state = app.try_app_state();
  if (state == nullptr || !cloud_enabled(*state)) return false;
  if (!vault::has_cloud_session(*state->vault) || !has_pending_sync(*state->vault)) return false;
  mark_pending_sync(app, *state->vault);
  return true;
}

void startup_sync_task(const app::AppHandle& app) {
  app::AppState* state = app.try_app_state();
  if (state == nullptr) return;
  std::shared_ptr<app::SyncControl> control = state->sync;
  app.runtime().timers().schedule(control->timings.startup_delay, [app, control] {
    std::lock_guard lock(control->scheduler_mutex);
    if (control->scheduler.closed) return;
    app.runtime().spawn([app] { startup_sync_check(app); });
  });
}

bool hold_close_for_exit_flush(const app::AppHandle& app) {
  app::AppState* state = app.try_app_state();
  if (state == nullptr) return false;
  app::SyncControl& control = *state->sync;
  if (control.exit_flush_started.load()) return true;
  if (!vault::has_cloud_session(*state->vault) || !cloud_enabled(*state)) return false;
  if (!has_pending_sync(*state->vault) && !is_sync_running(control)) return false;
  if (!control.exit_flush_started.exchange(true)) app.runtime().spawn([app] { exit_flush(app); });
  return true;
}

void exit_flush(const app::AppHandle& app) {
  app::AppState* state = app.try_app_state();
  if (state == nullptr || !cloud_enabled(*state) || !vault::has_cloud_session(*state->vault)) {
    close_main_window(app);
    return;
  }
  app::SyncControl& control = *state->sync;
  // A run started after the flush (a change saved while the close is held,
  // the start-up check) would wait for the flush's gate and push once the
  // flush gave up, with the window already going.
  stop_background_sync(control);
  const auto deadline = std::chrono::steady_clock::now() + control.timings.exit_flush_deadline;
  while (is_sync_running(control)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      core::log_line(kExitFlushTag, "timed out waiting for in-flight sync");
      close_main_window(app);
      return;
    }
    // Wakes at once when the program exits.
    if (!core::sleep_unless_cancelled(control.runs.closing(), control.timings.exit_flush_poll)) break;
  }
  if (has_pending_sync(*state->vault)) run_flush_sync(app, *state, deadline);
  close_main_window(app);
}

void end_sync_at_exit(const app::AppHandle& app) {
  if (app::AppState* state = app.try_app_state()) state->sync->close();
}

}  // namespace quorvel::sync

#pragma once
// Synchronisation's part in the program's life: after start-up, changes left
// pending by an earlier run go to the scheduler; a close of the main window
// is held while pending changes are pushed (the exit flush); at exit every
// run is cancelled. src/main.cpp puts these into the shell's hooks.

#include "app/app_handle.hpp"

namespace quorvel::sync {

// When the profile has synchronisation on, a cloud session exists and changes
// are pending: marks them again (which schedules a background run) and
// answers true. False otherwise, also when the state or profile cannot be
// read. `cloud_retry_pending` answers with it.
bool startup_sync_check(const app::AppHandle& app);

// Hook run once the calls waiting at start are answered: runs
// `startup_sync_check` once the start-up delay has passed, on a timer.
void startup_sync_task(const app::AppHandle& app);

// Close hook of the main window: true (the close is held) while the exit
// flush runs, and when a signed-in profile with synchronisation on has
// changes pending or a background run in progress, which starts the flush.
// False lets the window close. Reads only; never blocks.
bool hold_close_for_exit_flush(const app::AppHandle& app);

// The exit flush, on a worker: waits (polling) for a background run in
// progress, then pushes what is pending, all within the flush deadline; a
// failed or timed-out push leaves "cloud-pending-sync" at "1" for the next
// start. Then destroys the main window, which ends the program.
void exit_flush(const app::AppHandle& app);

// Exit hook: nothing is scheduled any more and every run (the exit flush's
// too) is cancelled, its transfer closed; the shell then waits for them.
void end_sync_at_exit(const app::AppHandle& app);

}  // namespace quorvel::sync

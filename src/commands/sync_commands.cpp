// The front end's own synchronisation triggers: a run at once, a background
// run when the window gains focus, and the start-up check again.

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "sync/lifecycle.hpp"
#include "sync/scheduler.hpp"
#include "sync/sync_run.hpp"

namespace quorvel::commands {
namespace {

// A background run that has not started gives way; one in progress is
// waited for (runs never overlap), then this run goes.
sync::SyncRunSummary cloud_sync_now(app::AppState& state) {
  sync::supersede_background_sync(*state.sync);
  return sync::run_cloud_sync(state);
}

}  // namespace

void register_sync_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("cloud_sync_now", &cloud_sync_now, state()));
  table.add(app::sync_command("cloud_pull_on_focus", &sync::pull_on_focus, handle()));
  table.add(app::sync_command("cloud_retry_pending", &sync::startup_sync_check, handle()));
}

}  // namespace quorvel::commands

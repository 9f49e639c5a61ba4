// The user profile with its settings, and the store's path, size and counts.

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "sync/mark_dirty.hpp"
#include "store/profile.hpp"

namespace quorvel::commands {
namespace {

using app::AppHandle;
using app::AppState;

store::UserProfile save_user_profile(const AppHandle& app, AppState& state, const store::UserProfileInput& input) {
  // Taken once, so the update and both marks work on the same store even if the current store
  // changes during the call.
  const store::SharedStore local = state.store.current();
  store::UserProfile profile = store::store_update_user_profile(*local, input);
  // Marking follows the update, so an update that throws leaves nothing marked. Profile and
  // settings are separate sync entries but are saved together, so both are marked whichever of
  // them the input changed.
  sync::mark_dirty(app, state, *local, "profile", "");
  sync::mark_dirty(app, state, *local, "settings", "");
  return profile;
}

}  // namespace

void register_profile_commands(app::CommandTable& table) {
  using namespace app::args;
  using app::sync_command;
  // The store is looked up on each call, so a read follows a change of the current store.
  table.add(sync_command(
      "get_user_profile", [](AppState& s) { return store::store_get_user_profile(*s.store.current()); }, state()));
  table.add(sync_command("save_user_profile", &save_user_profile, handle(), state(),
                         named<store::UserProfileInput>("input")));
  table.add(sync_command(
      "get_app_data_info", [](AppState& s) { return store::store_app_data_info(*s.store.current()); }, state()));
}

}  // namespace quorvel::commands

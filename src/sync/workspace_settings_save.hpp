#pragma once
// Changing a workspace's six synchronisation switches from the front end:
// stored in its row and marked for the next push. A workspace another
// account shares with the user may be changed only when the user owns it in
// the cloud.

#include <string_view>

#include "app/app_state.hpp"
#include "store/records.hpp"

namespace quorvel::sync {

// Finds the workspace by its exact id (Store "WORKSPACE_NOT_FOUND"); for a
// shared one asks the cloud for the team (its errors thrown unchanged) and
// refuses a user who is not the owner (Store "WORKSPACE_FORBIDDEN"); then
// writes the switches keeping name, pin and shared flag, marks ("workspace",
// id) dirty and returns the stored record. The user's own workspaces need no
// session and no network.
store::WorkspaceRecord save_workspace_sync_settings(const app::AppHandle& app, app::AppState& state,
                                                    std::string_view workspace_id,
                                                    const store::WorkspaceSyncSettings& settings);

}  // namespace quorvel::sync

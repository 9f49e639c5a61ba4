#include "sync/workspace_settings_save.hpp"

#include "cloud/teams.hpp"
#include "core/app_error.hpp"
#include "store/writes.hpp"
#include "sync/mark_dirty.hpp"

namespace quorvel::sync {
namespace {

// The store's workspace of exactly this id (letter case counts).
store::WorkspaceRecord find_workspace(store::LocalStore& store, std::string_view workspace_id) {
  for (store::WorkspaceRecord& workspace : store::store_list_workspaces(store)) {
    if (workspace.id == workspace_id) return std::move(workspace);
  }
  throw core::AppError::store("WORKSPACE_NOT_FOUND");
}

}  // namespace

store::WorkspaceRecord save_workspace_sync_settings(const app::AppHandle& app, app::AppState& state,
                                                    std::string_view workspace_id,
                                                    const store::WorkspaceSyncSettings& settings) {
  // Taken once: a switch while the cloud is asked must not send the save
  // to the profile switched to.
  const store::SharedStore local = state.store.current();
  if (find_workspace(*local, workspace_id).shared) {
    const cloud::CloudWorkspaceTeam team = cloud::fetch_workspace_team(*local, *state.vault, workspace_id);
    if (!team.can_manage) throw core::AppError::store("WORKSPACE_FORBIDDEN");
  }
  // Looked up again: the row may have changed or gone while the cloud was asked.
  const store::WorkspaceRecord current = find_workspace(*local, workspace_id);
  store::WorkspaceRecord saved = store::store_upsert_workspace(
      *local,
      store::WorkspaceInput{.id = current.id, .name = current.name, .pinned = current.pinned, .sync_settings = settings});
  mark_dirty(app, state, *local, "workspace", saved.id);
  return saved;
}

}  // namespace quorvel::sync

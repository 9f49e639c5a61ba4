#include "sync/workspace_settings_save.hpp"

#include "cloud/teams.hpp"
#include "core/app_error.hpp"
#include "store/writes.hpp"
#include "sync/mark_dirty.hpp"

namespace quorvel::sync {
namespace {

// The current store's workspace of exactly this id (letter case counts).
store::WorkspaceRecord find_workspace(app::AppState& state, std::string_view workspace_id) {
  for (store::WorkspaceRecord& workspace : store::store_list_workspaces(*state.store.current())) {
    if (workspace.id == workspace_id) return std::move(workspace);
  }
  throw core::AppError::store("WORKSPACE_NOT_FOUND");
}

}  // namespace

store::WorkspaceRecord save_workspace_sync_settings(const app::AppHandle& app, app::AppState& state,
                                                    std::string_view workspace_id,
                                                    const store::WorkspaceSyncSettings& settings) {
  if (find_workspace(state, workspace_id).shared) {
    const cloud::CloudWorkspaceTeam team =
        cloud::fetch_workspace_team(*state.store.current(), *state.vault, workspace_id);
    if (!team.can_manage) throw core::AppError::store("WORKSPACE_FORBIDDEN");
  }
  // Looked up again: the row may have changed or gone while the cloud was asked.
  const store::WorkspaceRecord current = find_workspace(state, workspace_id);
  store::WorkspaceRecord saved = store::store_upsert_workspace(
      *state.store.current(),
      store::WorkspaceInput{.id = current.id, .name = current.name, .pinned = current.pinned, .sync_settings = settings});
  store::store_mark_dirty(app, state, "workspace", saved.id);
  return saved;
}

}  // namespace quorvel::sync

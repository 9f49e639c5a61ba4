// The cloud account's team and shared-link commands, and saving a
// workspace's synchronisation switches (guarded by the team's owner). Every
// one runs as a task: each may wait on the cloud.

#include "app/command_args.hpp"
#include "cloud/shares.hpp"
#include "cloud/teams.hpp"
#include "commands/command_table.hpp"
#include "sync/workspace_settings_save.hpp"

namespace quorvel::commands {
namespace {

using app::AppState;

// Only the workspace id is taken from the input; the other team calls pass their input whole. As
// in each wrapper here, the store is fetched at call time, so a call follows the profile current
// at that moment.
cloud::CloudWorkspaceTeam cloud_get_workspace_team(AppState& state, const cloud::CloudWorkspaceTeamInput& input) {
  return cloud::fetch_workspace_team(*state.store.current(), *state.vault, input.workspace_id);
}

cloud::CloudAccountInvite cloud_invite_team_member(AppState& state, const cloud::CloudTeamInviteInput& input) {
  return cloud::invite_team_member(*state.store.current(), *state.vault, input);
}

// Returns nothing, so the front end learns of a failure only through an exception and must fetch
// the team again to see the new list.
void cloud_remove_team_member(AppState& state, const cloud::CloudTeamMemberRemoveInput& input) {
  cloud::remove_team_member(*state.store.current(), *state.vault, input);
}

void cloud_revoke_team_invite(AppState& state, const cloud::CloudTeamInviteRevokeInput& input) {
  cloud::revoke_team_invite(*state.store.current(), *state.vault, input);
}

// The list goes back as raw JSON, so its shape is not fixed by a type here, and a change in it
// would not show up when compiling.
core::RawJson cloud_list_shares(AppState& state) { return cloud::list_shares(*state.store.current(), *state.vault); }

// Input and answer are both raw JSON: this layer checks no field and leaves reading the input to
// cloud::create_share.
core::RawJson cloud_create_share(AppState& state, const core::RawJson& input) {
  return cloud::create_share(*state.store.current(), *state.vault, input);
}

// Takes the bare share id instead of an input object, so the front end sends it under "id", not
// "input".
void cloud_revoke_share(AppState& state, const std::string& id) {
  cloud::revoke_share(*state.store.current(), *state.vault, id);
}

}  // namespace

void register_cloud_team_commands(app::CommandTable& table) {
  using namespace app::args;
  using app::async_command;
  table.add(async_command("cloud_get_workspace_team", &cloud_get_workspace_team, state(),
                          named<cloud::CloudWorkspaceTeamInput>("input")));
  table.add(async_command("cloud_invite_team_member", &cloud_invite_team_member, state(),
                          named<cloud::CloudTeamInviteInput>("input")));
  table.add(async_command("cloud_remove_team_member", &cloud_remove_team_member, state(),
                          named<cloud::CloudTeamMemberRemoveInput>("input")));
  table.add(async_command("cloud_revoke_team_invite", &cloud_revoke_team_invite, state(),
                          named<cloud::CloudTeamInviteRevokeInput>("input")));
  table.add(async_command("cloud_list_shares", &cloud_list_shares, state()));
  table.add(async_command("cloud_create_share", &cloud_create_share, state(), named<core::RawJson>("input")));
  table.add(async_command("cloud_revoke_share", &cloud_revoke_share, state(), named<std::string>("id")));
  // Registered directly, since the sync function takes the app handle as well as the state. The
  // handle() reader must come first to match its parameters, followed by the workspace id and the
  // settings.
  table.add(async_command("save_workspace_sync_settings", &sync::save_workspace_sync_settings, handle(), state(),
                          named<std::string>("workspaceId"), named<store::WorkspaceSyncSettings>("settings")));
}

}  // namespace quorvel::commands

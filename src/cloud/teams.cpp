/*
 * Turns team operations into HTTP calls under one workspace path and reads the answers into typed
 * records. The path is built before the access is opened, so a rejected id throws first. The GETs
 * and DELETEs may be resent after any failure because repeating them asks for the same end state;
 * the invitation POST is resent only when the cloud was not reached, since a repeat could invite
 * twice.
 */
#include "cloud/teams.hpp"

#include "cloud/cloud_access.hpp"
#include "cloud/cloud_answer.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"

namespace quorvel::cloud {
namespace {

// The id passes through cloud_path_segment before it joins the path, so "ws1" gives
// "/workspaces/ws1".
std::string workspace_path(std::string_view workspace_id) { return "/workspaces/" + cloud_path_segment(workspace_id); }

// The owner's invitations; none when the list cannot be had, so that a
// failing invitation service never hides the team itself.
std::vector<CloudAccountInvite> invites_or_none(const CloudAccess& access, const std::string& path) {
  try {
    // Fetching and parsing both sit inside the try, so a malformed answer ends like a failed
    // request.
    return read_cloud_answer<std::vector<CloudAccountInvite>>(fetch_cloud_text(access, "GET", path + "/invites", net::Resend::kAfterAnyFailure));
  } catch (const core::AppError&) {
    // To the caller this looks the same as a team with no pending invitations.
    return {};
  }
}

}  // namespace

CloudWorkspaceTeam fetch_workspace_team(store::LocalStore& store, vault::Vault& vault, std::string_view workspace_id) {
  const std::string path = workspace_path(workspace_id);
  const CloudAccess access = open_cloud_access(store, vault);
  const auto workspace = read_cloud_answer<CloudWorkspacePublic>(fetch_cloud_text(access, "GET", path, net::Resend::kAfterAnyFailure));
  // The role is optional, and an empty optional never equals "owner", so a workspace without a
  // role leaves can_manage false.
  CloudWorkspaceTeam team{.workspace_id = workspace.id,
                          .workspace_name = workspace.name,
                          .account_id = workspace.account_id,
                          .my_workspace_role = workspace.role,
                          .can_manage = workspace.role == "owner"};
  // Not guarded like the invitations: a failure here loses the whole team.
  team.members = read_cloud_answer<std::vector<CloudAccountMember>>(fetch_cloud_text(access, "GET", path + "/members", net::Resend::kAfterAnyFailure));
  if (team.can_manage) team.invites = invites_or_none(access, path);
  return team;
}

std::string cloud_invite_role(std::string_view role) {
  // Other roles pass unchanged, so "viewer" stays "viewer".
  if (role == "admin" || role == "member") return "editor";
  return std::string(role);
}

CloudAccountInvite invite_team_member(store::LocalStore& store, vault::Vault& vault, const CloudTeamInviteInput& input) {
  const std::string path = workspace_path(input.workspace_id) + "/invites";
  const CloudAccess access = open_cloud_access(store, vault);
  core::Json body = core::Json::object();
  body["email"] = input.email;
  body["role"] = cloud_invite_role(input.role);
  return read_cloud_answer<CloudAccountInvite>(fetch_cloud_text(access, "POST", path, net::Resend::kOnlyWhenUnreached, body.dump()));
}

void remove_team_member(store::LocalStore& store, vault::Vault& vault, const CloudTeamMemberRemoveInput& input) {
  const std::string path = workspace_path(input.workspace_id) + "/members/" + cloud_path_segment(input.member_user_id);
  fetch_cloud_text(open_cloud_access(store, vault), "DELETE", path, net::Resend::kAfterAnyFailure);
}

void revoke_team_invite(store::LocalStore& store, vault::Vault& vault, const CloudTeamInviteRevokeInput& input) {
  const std::string path = workspace_path(input.workspace_id) + "/invites/" + cloud_path_segment(input.invite_id);
  fetch_cloud_text(open_cloud_access(store, vault), "DELETE", path, net::Resend::kAfterAnyFailure);
}

}  // namespace quorvel::cloud

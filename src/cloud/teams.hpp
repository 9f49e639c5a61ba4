#pragma once
// A workspace's team as the cloud keeps it: the workspace, its members and
// its pending invitations, with the signed-in user's role and whether they
// may manage the team; inviting, removing and revoking. Nothing of it is
// stored here; every view is fetched anew.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace quorvel::store {
class LocalStore;
}
namespace quorvel::vault {
class Vault;
}

namespace quorvel::cloud {

struct CloudWorkspacePublic {
  std::string id{};
  std::string account_id{};
  std::string name{};
  std::optional<std::string> role{};  // the signed-in user's role on it
  bool pinned = false;                // required, not used
  bool operator==(const CloudWorkspacePublic&) const = default;
};

constexpr auto record_description(const CloudWorkspacePublic*) {
  using W = CloudWorkspacePublic;
  return core::describe_record<W>("CloudWorkspacePublic", core::required("id", &W::id),
                                  core::required("accountId", &W::account_id), core::required("name", &W::name),
                                  core::field("role", &W::role), core::required("pinned", &W::pinned));
}

struct CloudAccountMember {
  std::string user_id{};
  std::string email{};
  std::string display_name{};
  std::string role{};
  std::optional<std::string> joined_at{};
  bool operator==(const CloudAccountMember&) const = default;
};

constexpr auto record_description(const CloudAccountMember*) {
  using M = CloudAccountMember;
  return core::describe_record<M>("CloudAccountMember", core::required("userId", &M::user_id),
                                  core::required("email", &M::email), core::required("displayName", &M::display_name),
                                  core::required("role", &M::role), core::field("joinedAt", &M::joined_at));
}

struct CloudAccountInvite {
  std::string id{};
  std::string email{};
  std::string role{};
  std::string expires_at{};
  std::optional<std::string> created_at{};
  std::string invited_by_user_id{};
  std::optional<std::string> invited_by_email{};
  bool operator==(const CloudAccountInvite&) const = default;
};

constexpr auto record_description(const CloudAccountInvite*) {
  using I = CloudAccountInvite;
  return core::describe_record<I>("CloudAccountInvite", core::required("id", &I::id),
                                  core::required("email", &I::email), core::required("role", &I::role),
                                  core::required("expiresAt", &I::expires_at), core::field("createdAt", &I::created_at),
                                  core::required("invitedByUserId", &I::invited_by_user_id),
                                  core::field("invitedByEmail", &I::invited_by_email));
}

struct CloudWorkspaceTeam {
  std::string workspace_id{};
  std::string workspace_name{};
  std::string account_id{};
  std::optional<std::string> my_workspace_role{};
  std::optional<std::string> my_account_role{};  // the cloud gives none: always null
  bool can_manage = false;
  std::vector<CloudAccountMember> members{};
  std::vector<CloudAccountInvite> invites{};
  bool operator==(const CloudWorkspaceTeam&) const = default;
};

constexpr auto record_description(const CloudWorkspaceTeam*) {
  using T = CloudWorkspaceTeam;
  return core::describe_record<T>(
      "CloudWorkspaceTeam", core::field("workspaceId", &T::workspace_id),
      core::field("workspaceName", &T::workspace_name), core::field("accountId", &T::account_id),
      core::field("myWorkspaceRole", &T::my_workspace_role), core::field("myAccountRole", &T::my_account_role),
      core::field("canManage", &T::can_manage), core::field("members", &T::members),
      core::field("invites", &T::invites));
}

// The command inputs, each the single argument "input".
struct CloudWorkspaceTeamInput {
  std::string workspace_id{};
  bool operator==(const CloudWorkspaceTeamInput&) const = default;
};

constexpr auto record_description(const CloudWorkspaceTeamInput*) {
  using I = CloudWorkspaceTeamInput;
  return core::describe_record<I>("CloudWorkspaceTeamInput", core::required("workspaceId", &I::workspace_id));
}

struct CloudTeamInviteInput {
  std::string workspace_id{};
  std::string email{};
  std::string role{};
  bool operator==(const CloudTeamInviteInput&) const = default;
};

constexpr auto record_description(const CloudTeamInviteInput*) {
  using I = CloudTeamInviteInput;
  return core::describe_record<I>("CloudTeamInviteInput", core::required("workspaceId", &I::workspace_id),
                                  core::required("email", &I::email), core::required("role", &I::role));
}

struct CloudTeamMemberRemoveInput {
  std::string workspace_id{};
  std::string member_user_id{};
  bool operator==(const CloudTeamMemberRemoveInput&) const = default;
};

constexpr auto record_description(const CloudTeamMemberRemoveInput*) {
  using I = CloudTeamMemberRemoveInput;
  return core::describe_record<I>("CloudTeamMemberRemoveInput", core::required("workspaceId", &I::workspace_id),
                                  core::required("memberUserId", &I::member_user_id));
}

struct CloudTeamInviteRevokeInput {
  std::string workspace_id{};
  std::string invite_id{};
  bool operator==(const CloudTeamInviteRevokeInput&) const = default;
};

constexpr auto record_description(const CloudTeamInviteRevokeInput*) {
  using I = CloudTeamInviteRevokeInput;
  return core::describe_record<I>("CloudTeamInviteRevokeInput", core::required("workspaceId", &I::workspace_id),
                                  core::required("inviteId", &I::invite_id));
}

// The workspace, then its members, then (only when the user's cloud role is
// exactly "owner") its invitations: three requests one after another with
// one proved token. An invitation list that fails in any way gives none;
// every other failure is thrown (CLOUD_NO_SESSION, the cloud's codes,
// "cloud json: ..."). An id of "", "." or ".." throws
// "CLOUD_VALIDATION:invalid id" before any request.
CloudWorkspaceTeam fetch_workspace_team(store::LocalStore& store, vault::Vault& vault, std::string_view workspace_id);

// The role the cloud knows for a role the front end offers: "admin" and
// "member" are "editor"; anything else is sent as given.
std::string cloud_invite_role(std::string_view role);

// POST /workspaces/{id}/invites {"email", "role"}: the created invitation.
CloudAccountInvite invite_team_member(store::LocalStore& store, vault::Vault& vault, const CloudTeamInviteInput& input);

// DELETE /workspaces/{id}/members/{userId}; any 2xx is done.
void remove_team_member(store::LocalStore& store, vault::Vault& vault, const CloudTeamMemberRemoveInput& input);

// DELETE /workspaces/{id}/invites/{inviteId}; any 2xx is done.
void revoke_team_invite(store::LocalStore& store, vault::Vault& vault, const CloudTeamInviteRevokeInput& input);

}  // namespace quorvel::cloud

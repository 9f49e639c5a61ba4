// The team and shared-link routes of the fake cloud: a workspace with its
// members and invitations, inviting, removing and revoking; the account's
// shares, created, listed and revoked. Path ids arrive percent-decoded; the
// raw request target stays in the server's record of each request.

#include <algorithm>

#include "fakes/fake_cloud.hpp"

namespace quorvel::fakes {
namespace {

// An answer with no headers of its own and no body, used after a successful removal.
FakeHttpStep no_content() { return FakeHttpStep{.status = 204}; }

// The text tells which lookup failed, for example "workspace not found" or "member not found", as
// both can come from the same route.
FakeHttpStep not_found(std::string_view what) {
  core::Json body = core::Json::object();
  body["detail"] = std::string(what) + " not found";
  return FakeHttpStep::json(404, body.dump());
}

// Removes the first element of `list` whose member `key` is `id`; false when
// there is none.
bool erase_by(core::Json& list, std::string_view key, const std::string& id) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const core::Json& item) { return text_of(item, key) == id; });
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

FakeCloudTeam* team_of(FakeCloudState& state, FakeCloudRequest& request) {
  const auto found = state.teams.find(request.params.at("id"));
  return found == state.teams.end() ? nullptr : &found->second;
}

// Adds an invitation to the team's list, where the GET route shows it and the DELETE route finds
// it by "id". The member list is not touched.
FakeHttpStep invite(FakeCloudState& state, FakeCloudRequest& request) {
  FakeCloudTeam* team = team_of(state, request);
  if (team == nullptr) return not_found("workspace");
  // text_member is used here instead of text_of because it keeps a missing value apart from an
  // empty one: an absent email is refused below, an empty one is accepted.
  const std::optional<std::string> email = core::text_member(request.body, "email");
  const std::optional<std::string> role = core::text_member(request.body, "role");
  if (!email || !role) return FakeHttpStep::json(422, R"({"detail":"email and role required"})");
  core::Json created = core::Json::object();
  // Counted after the checks, so a refused request uses no number. The counter covers all
  // workspaces and never goes back: after "inv-1" and "inv-2", revoking the first still makes the
  // next one "inv-3".
  created["id"] = "inv-" + std::to_string(++state.invites_issued);
  created["email"] = *email;
  created["role"] = *role;
  // Both times are fixed, seven days apart, so the answer does not depend on when a test runs.
  created["expiresAt"] = "2030-01-08T00:00:00Z";
  created["createdAt"] = "2030-01-01T00:00:00Z";
  created["invitedByUserId"] = request.account->user_id;
  created["invitedByEmail"] = request.account->email;
  // The list gets a copy, since the same object is also the body of the answer.
  team->invites.push_back(created);
  return FakeHttpStep::json(201, created.dump());
}

// Stores the request body as the share, keeping whatever members the client sent, and returns it
// with its new id and slug.
FakeHttpStep create_share(FakeCloudState& state, FakeCloudRequest& request) {
  core::Json share = request.body;
  if (!share.is_object()) return FakeHttpStep::json(422, R"({"detail":"a share description is an object"})");
  const std::string n = std::to_string(++state.shares_issued);
  // The id and slug are set after the copy, so they replace values of the same name in the body.
  // Both use one number: the first share is "share-1" with the slug "s-1".
  share["id"] = "share-" + n;
  share["slug"] = "s-" + n;
  request.account->shares.push_back(share);
  return FakeHttpStep::json(201, share.dump());
}

}  // namespace

void add_team_routes(FakeCloud& cloud) {
  cloud.route("GET", "/workspaces/{id}", [](FakeCloudState& state, FakeCloudRequest& request) {
    FakeCloudTeam* team = team_of(state, request);
    // The stored value is sent as it is; it is not assembled from the member or invitation lists,
    // so a test that changes one must change the other itself.
    return team == nullptr ? not_found("workspace") : FakeHttpStep::json(200, team->workspace.dump());
  });
  cloud.route("GET", "/workspaces/{id}/members", [](FakeCloudState& state, FakeCloudRequest& request) {
    FakeCloudTeam* team = team_of(state, request);
    return team == nullptr ? not_found("workspace") : FakeHttpStep::json(200, team->members.dump());
  });
  cloud.route("GET", "/workspaces/{id}/invites", [](FakeCloudState& state, FakeCloudRequest& request) {
    FakeCloudTeam* team = team_of(state, request);
    return team == nullptr ? not_found("workspace") : FakeHttpStep::json(200, team->invites.dump());
  });
  cloud.route("POST", "/workspaces/{id}/invites", invite);
  cloud.route("DELETE", "/workspaces/{id}/members/{userId}", [](FakeCloudState& state, FakeCloudRequest& request) {
    FakeCloudTeam* team = team_of(state, request);
    if (team == nullptr) return not_found("workspace");
    // The workspace is checked first, so an unknown workspace and an unknown member give different
    // 404 texts. Removing the same member a second time gives 404 unless the list holds that
    // userId twice.
    return erase_by(team->members, "userId", request.params.at("userId")) ? no_content() : not_found("member");
  });
  cloud.route("DELETE", "/workspaces/{id}/invites/{inviteId}", [](FakeCloudState& state, FakeCloudRequest& request) {
    FakeCloudTeam* team = team_of(state, request);
    if (team == nullptr) return not_found("workspace");
    return erase_by(team->invites, "id", request.params.at("inviteId")) ? no_content() : not_found("invitation");
  });

  cloud.route("GET", "/me/shares", [](FakeCloudState&, FakeCloudRequest& request) {
    return FakeHttpStep::json(200, request.account->shares.dump());
  });
  cloud.route("POST", "/me/shares", create_share);
  // Here "{id}" is the share's id, not a workspace's. Only the caller's own list is searched, so
  // the id of another account's share gets 404.
  cloud.route("DELETE", "/me/shares/{id}", [](FakeCloudState&, FakeCloudRequest& request) {
    return erase_by(request.account->shares, "id", request.params.at("id")) ? no_content() : not_found("share");
  });
}

}  // namespace quorvel::fakes

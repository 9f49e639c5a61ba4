// Workspace teams, shared links and the synchronisation switches of a
// workspace over the real binary, with the cloud on the loopback fake
// (which records each raw request target) and the profile signed in the way
// the cloud account leaves it.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_cloud.hpp"
#include "support/cloud_vault.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace cloud_team_commands_integration_test {

namespace fs = std::filesystem;
using core::Json;
using fakes::FakeCloudTeam;
using fakes::FakeHttpStep;
using fakes::RecordedRequest;
using testing::QuorvelProcess;

constexpr const char* kWebBase = "https://quorvel.app";
// What a row inserted without settings holds; a refused save leaves it as it was.
constexpr const char* kColumnDefault = R"({"syncProjects":true,"syncQueryLibrary":true})";
constexpr const char* kAllTrue =
    R"({"syncProjects":true,"syncQueryLibrary":true,"syncSchemaVersions":true,"syncBusinessRules":true,"syncDashboards":true,"storeCredentialsLocally":true})";

Json member(const std::string& user_id, bool with_joined_at) {
  Json m = {{"userId", user_id}, {"email", user_id + "@example.test"}, {"displayName", "User " + user_id},
            {"role", "editor"}};
  if (with_joined_at) m["joinedAt"] = "2026-01-02T00:00:00Z";
  return m;
}

Json workspace_answer(const std::string& id, const std::optional<std::string>& role) {
  Json w = {{"id", id}, {"accountId", "acct-1"}, {"name", "Team " + id}};
  if (role) w["role"] = *role;
  w["pinned"] = false;
  return w;
}

class CloudTeamCommands : public ::testing::Test {
 protected:
  CloudTeamCommands() { cloud.add_account("u-1", "me@example.test", "acc-1", "ref-1"); }

  fs::path store_file() const {
    const fs::path data = home.path() / "data/com.tamberworks.quorvel";
    return signed_in ? data / "users/u-1/quorvel.sqlite" : data / "guest/quorvel.sqlite";
  }

  // Starts the binary, signed in or not, after `store_sql` has run on the
  // profile's fresh store.
  QuorvelProcess& start(bool sign_in, const std::string& store_sql = "") {
    signed_in = sign_in;
    if (sign_in) testing::sign_in_binary_profile(home.path(), "u-1", "acc-1", "ref-1");
    if (!store_sql.empty()) {
      QuorvelProcess first(home.path());
      first.ok("ping");
      EXPECT_EQ(first.finish(), 0);
      testing::sqlite_exec(store_file(), store_sql);
    }
    app.emplace(home.path());
    return *app;
  }

  void add_team(const std::string& id, const std::optional<std::string>& role, Json members = Json::array(),
                Json invites = Json::array()) {
    cloud.with_state([&](fakes::FakeCloudState& state) {
      state.teams[id] =
          FakeCloudTeam{.workspace = workspace_answer(id, role), .members = std::move(members), .invites = std::move(invites)};
      return 0;
    });
  }

  std::vector<RecordedRequest> requests() { return cloud.http().requests(); }
  // The "METHOD target" of every request from `first` on.
  std::vector<std::string> sent_since(std::size_t first) {
    std::vector<std::string> sent;
    const std::vector<RecordedRequest> all = requests();
    for (std::size_t i = first; i < all.size(); ++i) sent.push_back(all[i].method + " " + all[i].target);
    return sent;
  }
  std::vector<testing::Row> dirty_rows() { return testing::sqlite_rows(store_file(), "SELECT resource, id FROM sync_dirty"); }
  std::string stored_settings(const std::string& id) {
    return testing::sqlite_rows(store_file(), "SELECT sync_settings FROM workspaces WHERE id = '" + id + "'")
        .at(0)
        .at(0);
  }

  fakes::FakeCloud cloud;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", cloud.base_url().c_str()};
  testing::TempDir home;
  bool signed_in = false;
  std::optional<QuorvelProcess> app;
};

struct Call {
  const char* command;
  std::string args;
  std::string path;  // of the command's first request after the token check
};

const std::vector<Call> kTeamAndShareCalls = {
    {"cloud_get_workspace_team", R"({"input":{"workspaceId":"w1"}})", "/workspaces/w1"},
    {"cloud_invite_team_member", R"({"input":{"workspaceId":"w1","email":"x@example.test","role":"viewer"}})",
     "/workspaces/w1/invites"},
    {"cloud_remove_team_member", R"({"input":{"workspaceId":"w1","memberUserId":"u-2"}})",
     "/workspaces/w1/members/u-2"},
    {"cloud_revoke_team_invite", R"({"input":{"workspaceId":"w1","inviteId":"inv-1"}})",
     "/workspaces/w1/invites/inv-1"},
    {"cloud_list_shares", "{}", "/me/shares"},
    {"cloud_create_share", R"({"input":{"kind":"query","title":"T","content":"select 1"}})", "/me/shares"},
    {"cloud_revoke_share", R"({"id":"share-1"})", "/me/shares/share-1"},
};

TEST_F(CloudTeamCommands, SignedOutEveryTeamAndShareCommandFailsAndSendsNothing) {
  QuorvelProcess& q = start(false);
  for (const Call& call : kTeamAndShareCalls) {
    SCOPED_TRACE(call.command);
    EXPECT_EQ(q.err(call.command, call.args), "Store error: CLOUD_NO_SESSION");
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(CloudTeamCommands, TheTeamViewFollowsTheCloudRole) {
  struct Case {
    const char* name;
    std::optional<std::string> role;
    bool can_manage;
  };
  QuorvelProcess& q = start(true);
  // The cloud's order, which is not sorted; optional members absent.
  const Json members = Json::array({member("zed", true), member("amy", false)});
  Json bare_invite = {{"id", "inv-9"}, {"email", "b@example.test"}, {"role", "viewer"},
                      {"expiresAt", "2030-01-01T00:00:00Z"}, {"invitedByUserId", "u-1"}};
  Json full_invite = {{"id", "inv-1"}, {"email", "a@example.test"}, {"role", "editor"},
                      {"expiresAt", "2030-01-01T00:00:00Z"}, {"createdAt", "2029-12-25T00:00:00Z"},
                      {"invitedByUserId", "u-1"}, {"invitedByEmail", "me@example.test"}};
  bool first_call = true;
  for (const Case& c : std::vector<Case>{{"owner", "owner", true},
                                         {"capitalised", "Owner", false},
                                         {"with a blank", " owner", false},
                                         {"no role", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    add_team("w1", c.role, members, Json::array({bare_invite, full_invite}));
    const std::size_t mark = requests().size();
    const Json team = q.ok("cloud_get_workspace_team", R"({"input":{"workspaceId":"w1"}})");

    Json expected_members = Json::array({member("zed", true), member("amy", false)});
    expected_members[1]["joinedAt"] = nullptr;
    const Json expected_bare = {{"id", "inv-9"}, {"email", "b@example.test"}, {"role", "viewer"},
                     {"expiresAt", "2030-01-01T00:00:00Z"}, {"createdAt", nullptr}, {"invitedByUserId", "u-1"},
                     {"invitedByEmail", nullptr}};
    const Json expected = {{"workspaceId", "w1"},
                           {"workspaceName", "Team w1"},
                           {"accountId", "acct-1"},
                           {"myWorkspaceRole", c.role ? Json(*c.role) : Json()},
                           {"myAccountRole", nullptr},
                           {"canManage", c.can_manage},
                           {"members", expected_members},
                           {"invites", c.can_manage ? Json::array({expected_bare, full_invite}) : Json::array()}};
    EXPECT_EQ(team.dump(), expected.dump());
    // The session is checked until the cloud has taken the token once.
    std::vector<std::string> sent = {"GET /workspaces/w1", "GET /workspaces/w1/members"};
    if (first_call) sent.insert(sent.begin(), "GET /me");
    if (c.can_manage) sent.push_back("GET /workspaces/w1/invites");
    EXPECT_EQ(sent_since(mark), sent);
    first_call = false;
  }
}

TEST_F(CloudTeamCommands, AFailingInvitationListStillGivesTheView) {
  QuorvelProcess& q = start(true);
  add_team("w1", "owner", Json::array({member("u-1", true)}));
  struct Case {
    const char* name;
    std::vector<FakeHttpStep> answers;
  };
  for (Case& c : std::vector<Case>{
           {"500 three times",
            {FakeHttpStep::json(500, "{}"), FakeHttpStep::json(500, "{}"), FakeHttpStep::json(500, "{}")}},
           {"not an array", {FakeHttpStep::json(200, R"({"invites":[]})")}},
           {"not JSON", {FakeHttpStep::json(200, "oops")}}}) {
    SCOPED_TRACE(c.name);
    const std::size_t asked = cloud.http().requests_to("/workspaces/w1/invites").size();
    cloud.http().script("/workspaces/w1/invites", c.answers);
    const Json team = q.ok("cloud_get_workspace_team", R"({"input":{"workspaceId":"w1"}})");
    EXPECT_EQ(team.at("canManage"), true);
    EXPECT_EQ(team.at("members").size(), 1u);
    EXPECT_EQ(team.at("invites"), Json::array());
    EXPECT_EQ(cloud.http().requests_to("/workspaces/w1/invites").size() - asked, c.answers.size());
  }
}

TEST_F(CloudTeamCommands, AnAnswerOfTheWrongShapeFailsTheViewQuotingTheBody) {
  QuorvelProcess& q = start(true);
  Json no_pinned = workspace_answer("w1", "owner");
  no_pinned.erase("pinned");
  cloud.with_state([&](fakes::FakeCloudState& state) {
    state.teams["w1"] = FakeCloudTeam{.workspace = no_pinned};
    state.teams["w2"] = FakeCloudTeam{.workspace = workspace_answer("w2", "owner"),
                                      .members = Json{{"members", Json::array({member("u-1", true)})}}};
    return 0;
  });
  EXPECT_EQ(q.err("cloud_get_workspace_team", R"({"input":{"workspaceId":"w1"}})"),
            "Store error: cloud json: missing field `pinned`; body=" + no_pinned.dump());
  EXPECT_EQ(q.err("cloud_get_workspace_team", R"({"input":{"workspaceId":"w2"}})"),
            R"(Store error: cloud json: invalid type: map, expected a sequence; body={"members":[)" +
                member("u-1", true).dump() + "]}");
  EXPECT_TRUE(cloud.http().requests_to("/workspaces/w2/invites").empty());
}

TEST_F(CloudTeamCommands, InvitationsSendTheCloudsRoleAndTheEmailAsTyped) {
  QuorvelProcess& q = start(true);
  add_team("w1", "owner");
  for (const auto& [given, sent] : std::vector<std::pair<std::string, std::string>>{
           {"admin", "editor"}, {"member", "editor"}, {"editor", "editor"}, {"viewer", "viewer"},
           {"Viewer", "Viewer"}, {"owner", "owner"}}) {
    SCOPED_TRACE(given);
    const Json args = {{"input", {{"workspaceId", "w1"}, {"email", " New@Example.test "}, {"role", given}}}};
    const Json invite = q.ok("cloud_invite_team_member", args.dump());
    const RecordedRequest posted = cloud.http().requests_to("/workspaces/w1/invites").back();
    EXPECT_EQ(posted.method, "POST");
    EXPECT_EQ(posted.body, Json({{"email", " New@Example.test "}, {"role", sent}}).dump());
    EXPECT_EQ(posted.header("authorization"), "Bearer acc-1");
    std::vector<std::string> keys;
    for (const auto& item : invite.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "email", "role", "expiresAt", "createdAt", "invitedByUserId",
                                              "invitedByEmail"}));
    EXPECT_EQ(invite.at("role"), sent);
    EXPECT_EQ(invite.at("email"), " New@Example.test ");
  }
}

TEST_F(CloudTeamCommands, RemovalAndRevocationAnswerNullOrTheCloudsRefusal) {
  QuorvelProcess& q = start(true);
  add_team("w1", "owner", Json::array({member("u-2", true)}),
           Json::array({Json{{"id", "inv-1"}, {"email", "a@example.test"}, {"role", "viewer"},
                             {"expiresAt", "2030-01-01T00:00:00Z"}, {"invitedByUserId", "u-1"}}}));
  const std::string remove = R"({"input":{"workspaceId":"w1","memberUserId":"u-2"}})";
  const std::string revoke = R"({"input":{"workspaceId":"w1","inviteId":"inv-1"}})";
  EXPECT_TRUE(q.ok("cloud_remove_team_member", remove).is_null());
  EXPECT_TRUE(q.ok("cloud_revoke_team_invite", revoke).is_null());
  EXPECT_EQ(q.err("cloud_remove_team_member", remove), "Store error: CLOUD_NOT_FOUND:member not found");
  EXPECT_EQ(q.err("cloud_revoke_team_invite", revoke), "Store error: CLOUD_NOT_FOUND:invitation not found");
}

// The cloud refuses the request itself, and the session check that the
// refusal leads to finds the token still taken. The refusal is the answer:
// no refresh, no second try.
TEST_F(CloudTeamCommands, ARefusalOfATokenTheCloudStillTakesIsNotRefreshedOrRetried) {
  QuorvelProcess& q = start(true);
  for (const Call& call : kTeamAndShareCalls) {
    SCOPED_TRACE(call.command);
    cloud.http().script(call.path, {FakeHttpStep::json(401, R"({"detail":"token revoked"})")});
    const std::size_t mark = requests().size();
    EXPECT_EQ(q.err(call.command, call.args), "Store error: CLOUD_UNAUTHORIZED:token revoked");
    std::vector<std::string> sent = sent_since(mark);
    // The first call of the process also checks the session before it sends.
    if (sent.size() == 3 && sent.front() == "GET /me") sent.erase(sent.begin());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].ends_with(" " + call.path)) << sent[0];
    EXPECT_EQ(sent[1], "GET /me");
  }
  EXPECT_TRUE(cloud.http().requests_to("/auth/refresh").empty());
}

TEST_F(CloudTeamCommands, SharesPassThroughWithTheirLinkAddresses) {
  QuorvelProcess& q = start(true);
  EXPECT_EQ(q.ok("cloud_list_shares").dump(), "[]");

  // Every member but "url" must come back byte for byte and in its place.
  const std::string listed =
      R"([{"id":"a","title":"Q é","slug":"a b/1","n":-3,"f":0.5,"deep":{"z":[1,{"y":null}],"a":true}},)"
      R"({"id":"b","title":"no slug"},{"id":"c","slug":7},{"id":"d","slug":null},)"
      R"({"url":"https://elsewhere.test/x","id":"e","slug":"e1","tail":false},"text",42,null,[1]])";
  const std::string expected =
      R"([{"id":"a","title":"Q é","slug":"a b/1","n":-3,"f":0.5,"deep":{"z":[1,{"y":null}],"a":true},"url":")" +
      std::string(kWebBase) + R"(/s/a b/1"},)"
      R"({"id":"b","title":"no slug"},{"id":"c","slug":7},{"id":"d","slug":null},)"
      R"({"url":")" + kWebBase + R"(/s/e1","id":"e","slug":"e1","tail":false},"text",42,null,[1]])";
  cloud.http().script("/me/shares", {FakeHttpStep::json(200, listed)});
  EXPECT_EQ(q.ok("cloud_list_shares").dump(), expected);

  const std::string object = R"({"shares":[{"id":"a","slug":"s"}]})";
  cloud.http().script("/me/shares", {FakeHttpStep::json(200, object)});
  EXPECT_EQ(q.err("cloud_list_shares"),
            "Store error: cloud json: invalid type: map, expected a sequence; body=" + object);

  // Created through the fake, which keeps what it was sent and adds id and
  // slug; then listed and revoked.
  const std::string description = R"({"kind":"query","title":"Top","content":{"sql":"select 1"},"expiresInDays":7})";
  const Json created = q.ok("cloud_create_share", R"({"input":)" + description + "}");
  EXPECT_EQ(cloud.http().requests_to("/me/shares").back().body, description);
  EXPECT_EQ(created.dump(), R"({"kind":"query","title":"Top","content":{"sql":"select 1"},"expiresInDays":7,)"
                            R"("id":"share-1","slug":"s-1","url":")" + std::string(kWebBase) + R"(/s/s-1"})");
  EXPECT_EQ(q.ok("cloud_list_shares"), Json::array({created}));
  EXPECT_TRUE(q.ok("cloud_revoke_share", R"({"id":"share-1"})").is_null());
  EXPECT_EQ(q.err("cloud_revoke_share", R"({"id":"share-1"})"), "Store error: CLOUD_NOT_FOUND:share not found");
  EXPECT_EQ(q.ok("cloud_list_shares"), Json::array());

  cloud.http().script("/me/shares", {FakeHttpStep::json(201, "")});
  const std::string empty_answer = q.err("cloud_create_share", R"({"input":{"kind":"query"}})");
  EXPECT_TRUE(empty_answer.starts_with("Store error: cloud json: ")) << empty_answer;
  EXPECT_TRUE(empty_answer.ends_with("; body=")) << empty_answer;
}

// An id never leaves its path segment: encoded, or refused before anything
// is sent when a normalised address would make it name another resource.
TEST_F(CloudTeamCommands, IdsAreEncodedIntoTheirSegmentOrRefused) {
  QuorvelProcess& q = start(true);
  struct Command {
    const char* name;
    const char* args;  // {} stands for the id
    const char* path;
  };
  const std::vector<Command> commands = {
      {"cloud_get_workspace_team", R"({"input":{"workspaceId":{}}})", "/workspaces/{}"},
      {"cloud_invite_team_member", R"({"input":{"workspaceId":{},"email":"x@example.test","role":"viewer"}})",
       "/workspaces/{}/invites"},
      {"cloud_remove_team_member", R"({"input":{"workspaceId":"w1","memberUserId":{}}})", "/workspaces/w1/members/{}"},
      {"cloud_remove_team_member", R"({"input":{"workspaceId":{},"memberUserId":"u-2"}})", "/workspaces/{}/members/u-2"},
      {"cloud_revoke_team_invite", R"({"input":{"workspaceId":"w1","inviteId":{}}})", "/workspaces/w1/invites/{}"},
      {"cloud_revoke_team_invite", R"({"input":{"workspaceId":{},"inviteId":"inv-1"}})", "/workspaces/{}/invites/inv-1"},
      {"cloud_revoke_share", R"({"id":{}})", "/me/shares/{}"},
  };
  const auto fill = [](std::string text, const std::string& value) {
    return text.replace(text.find("{}"), 2, value);
  };
  for (const auto& [id, encoded] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"a/b", "a%2Fb"}, {"a b", "a%20b"}, {"a?b#c", "a%3Fb%23c"}, {"..", std::nullopt}, {"", std::nullopt}}) {
    add_team(id, "owner", Json::array({member(id, true)}));
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(command.name) + " " + command.args + " with \"" + id + "\"");
      const std::string args = fill(command.args, Json(id).dump());
      const std::size_t mark = requests().size();
      const testing::CallAnswer answer = q.call(command.name, args);
      const std::vector<std::string> sent = sent_since(mark);
      if (!encoded) {
        EXPECT_EQ(answer.value, "Store error: CLOUD_VALIDATION:invalid id");
        EXPECT_TRUE(sent.empty());
        continue;
      }
      // The session check, when this is the first call of the process, goes
      // before the request.
      const auto request =
          std::find_if(sent.begin(), sent.end(), [](const std::string& line) { return line != "GET /me"; });
      ASSERT_NE(request, sent.end());
      EXPECT_TRUE(request->ends_with(" " + fill(command.path, *encoded))) << *request;
    }
  }
}

TEST_F(CloudTeamCommands, OwnWorkspaceSwitchesAreSavedSignedOutAndOffline) {
  QuorvelProcess& q = start(false, "INSERT INTO workspaces (id, name, pinned, shared, updated_at) "
                                   "VALUES ('w-own', 'Own', 1, 0, '2020-01-01T00:00:00Z')");
  const Json saved = q.ok("save_workspace_sync_settings", R"({"workspaceId":"w-own","settings":{"syncDashboards":false}})");
  EXPECT_EQ(saved.dump(),
            R"({"id":"w-own","name":"Own","pinned":true,"shared":false,"syncSettings":{"syncProjects":true,"syncQueryLibrary":true,"syncSchemaVersions":true,"syncBusinessRules":true,"syncDashboards":false,"storeCredentialsLocally":true}})");
  EXPECT_EQ(stored_settings("w-own"), saved.at("syncSettings").dump());
  EXPECT_EQ(dirty_rows(), (std::vector<testing::Row>{{"workspace", "w-own"}}));
  const std::optional<Json> synced = q.next_event("cloud-synced");
  ASSERT_TRUE(synced.has_value());
  EXPECT_TRUE(requests().empty());
  EXPECT_NE(testing::sqlite_rows(store_file(), "SELECT updated_at FROM workspaces WHERE id = 'w-own'").at(0).at(0),
            "2020-01-01T00:00:00Z");
}

TEST_F(CloudTeamCommands, SettingsAreReadByTheirRulesAndNullIsRefused) {
  QuorvelProcess& q = start(false, "INSERT INTO workspaces (id, name, pinned, shared, updated_at) "
                                   "VALUES ('w-own', 'Own', 0, 0, '2020-01-01T00:00:00Z')");
  struct Case {
    const char* settings;
    const char* stored;
  };
  for (const Case& c : std::vector<Case>{
           {"{}", kAllTrue},
           {R"({"syncDashboards":false,"other":1})",
            R"({"syncProjects":true,"syncQueryLibrary":true,"syncSchemaVersions":true,"syncBusinessRules":true,"syncDashboards":false,"storeCredentialsLocally":true})"},
           {"[false,true,false]",
            R"({"syncProjects":false,"syncQueryLibrary":true,"syncSchemaVersions":false,"syncBusinessRules":true,"syncDashboards":true,"storeCredentialsLocally":true})"}}) {
    SCOPED_TRACE(c.settings);
    const Json saved = q.ok("save_workspace_sync_settings",
                            std::string(R"({"workspaceId":"w-own","settings":)") + c.settings + "}");
    EXPECT_EQ(saved.at("syncSettings").dump(), c.stored);
    EXPECT_EQ(stored_settings("w-own"), c.stored);
  }
  testing::sqlite_exec(store_file(), "DELETE FROM sync_dirty");
  const std::string before = stored_settings("w-own");
  for (const char* refused : {"null", R"({"syncDashboards":null})", "[true,true,true,true,true,true,true]"}) {
    SCOPED_TRACE(refused);
    const std::string error =
        q.err("save_workspace_sync_settings", std::string(R"({"workspaceId":"w-own","settings":)") + refused + "}");
    EXPECT_TRUE(error.starts_with("invalid args `settings` for command `save_workspace_sync_settings`: ")) << error;
  }
  EXPECT_EQ(q.err("save_workspace_sync_settings", R"({"settings":{}})"),
            "invalid args `workspaceId` for command `save_workspace_sync_settings`: command "
            "save_workspace_sync_settings missing required key workspaceId");
  EXPECT_EQ(stored_settings("w-own"), before);
  EXPECT_TRUE(dirty_rows().empty());
}

TEST_F(CloudTeamCommands, UnknownIdsAreNotFoundWithNothingMarked) {
  QuorvelProcess& q = start(true, "INSERT INTO workspaces (id, name, pinned, shared, updated_at) "
                                  "VALUES ('w-Own', 'Own', 0, 0, '2020-01-01T00:00:00Z')");
  for (const char* id : {"w-missing", "w-own", "W-OWN"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(q.err("save_workspace_sync_settings", std::string(R"({"workspaceId":")") + id + R"(","settings":{}})"),
              "Store error: WORKSPACE_NOT_FOUND");
  }
  EXPECT_TRUE(dirty_rows().empty());
  EXPECT_EQ(stored_settings("w-Own"), kColumnDefault);
  EXPECT_TRUE(requests().empty());
}

// Another account's workspace: only its owner in the cloud may change it,
// and asking needs a session.
TEST_F(CloudTeamCommands, SharedWorkspacesAreSavedOnlyByTheirOwner) {
  QuorvelProcess& q = start(true, "INSERT INTO workspaces (id, name, pinned, shared, updated_at) VALUES "
                                  "('w-o', 'Theirs', 0, 1, '2020-01-01T00:00:00Z'), "
                                  "('w-e', 'Edited', 0, 1, '2020-01-01T00:00:00Z'), "
                                  "('w-v', 'Viewed', 0, 1, '2020-01-01T00:00:00Z')");
  add_team("w-o", "owner");
  add_team("w-e", "editor");
  add_team("w-v", "viewer");
  const std::string settings = R"(,"settings":{"syncProjects":false}})";
  for (const char* id : {"w-e", "w-v"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(q.err("save_workspace_sync_settings", std::string(R"({"workspaceId":")") + id + "\"" + settings),
              "Store error: WORKSPACE_FORBIDDEN");
    EXPECT_EQ(stored_settings(id), kColumnDefault);
  }
  EXPECT_TRUE(dirty_rows().empty());

  const Json saved = q.ok("save_workspace_sync_settings", R"({"workspaceId":"w-o")" + settings);
  EXPECT_EQ(saved.at("shared"), true);
  EXPECT_EQ(saved.at("name"), "Theirs");
  EXPECT_EQ(saved.at("syncSettings").at("syncProjects"), false);
  EXPECT_EQ(dirty_rows(), (std::vector<testing::Row>{{"workspace", "w-o"}}));
  EXPECT_EQ(testing::sqlite_rows(store_file(), "SELECT shared FROM workspaces WHERE id = 'w-o'").at(0).at(0), "1");
}

TEST_F(CloudTeamCommands, ASharedWorkspaceNeedsASession) {
  QuorvelProcess& q = start(false, "INSERT INTO workspaces (id, name, pinned, shared, updated_at) "
                                   "VALUES ('w-o', 'Theirs', 0, 1, '2020-01-01T00:00:00Z')");
  EXPECT_EQ(q.err("save_workspace_sync_settings", R"({"workspaceId":"w-o","settings":{}})"),
            "Store error: CLOUD_NO_SESSION");
  EXPECT_EQ(stored_settings("w-o"), kColumnDefault);
  EXPECT_TRUE(dirty_rows().empty());
  EXPECT_TRUE(requests().empty());
}

}  // namespace cloud_team_commands_integration_test
}  // namespace quorvel

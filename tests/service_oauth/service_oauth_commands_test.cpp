// The outside-service commands run in process: the cloud and the services'
// management APIs are two loopback fakes, and the test moves both clocks.

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include <future>
#include <thread>

#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/fake_steady_clock.hpp"
#include "platform/credential_store.hpp"
#include "support/command_harness.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::service_oauth_commands_test {
namespace {

using fakes::FakeHttpStep;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kNeon = R"({"service":"neon"})";
constexpr const char* kSupabase = R"({"service":"supabase"})";
constexpr const char* kNeonToken = "/oauth/neon/token";

std::string query_value(const std::string& address, std::string_view name) {
  const auto url = boost::urls::parse_uri(address);
  if (!url) return "(unparsed)";
  const auto found = url->params().find(name);
  return found == url->params().end() ? "(absent)" : (*found).value;
}

// Waits for a condition another thread brings about; false when it has not
// come within ten seconds.
bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ServiceOAuthCommandsTest : public ::testing::Test {
 protected:
  ServiceOAuthCommandsTest() {
    app::AppState& state = harness.state();
    state.vault = std::make_shared<vault::Vault>(credentials);
    state.vault->set_location(harness.folder() / "guest");
    service_oauth::ServiceOAuthContext& context = *state.service_oauth;
    context.endpoints = service_oauth::ServiceEndpoints{.neon_oauth_origin = api.base_url(),
                                                        .neon_api_origin = api.base_url(),
                                                        .supabase_api_origin = api.base_url(),
                                                        .supabase_database_host_template = "db.{ref}.supabase.test"};
    context.wall_clock = &wall;
    context.steady_clock = &steady;
  }

  void store_tokens(const char* service, const std::string& json) { vault().set(std::string("oauth-") + service, json); }
  static std::string tokens_json(const char* access, const char* refresh, std::int64_t expires_at) {
    return std::string(R"({"access_token":")") + access + R"(","refresh_token":)" +
           (refresh ? std::string("\"") + refresh + "\"" : std::string("null")) +
           ",\"expires_at\":" + std::to_string(expires_at) + "}";
  }
  std::string stored(const char* service) {
    const std::string key = std::string("oauth-") + service;
    return vault().has(key) ? vault().get(key) : "(none)";
  }
  vault::Vault& vault() { return *harness.state().vault; }

  FakeHttpStep config_step() {
    return FakeHttpStep::json(
        200, R"({"enabled":true,"clientId":"c1","redirectUri":")" + cloud.base_url() + R"(/oauth/return"})");
  }
  static std::string callback_args(std::string_view service, std::string_view state) {
    return R"({"callbackUrl":"quorvel://oauth/)" + std::string(service) + "?code=code-1&state=" + std::string(state) +
           R"("})";
  }

  testing::TempDir keys;
  platform::FileCredentialStore credentials{keys.path()};
  fakes::FakeHttpServer cloud;
  fakes::FakeHttpServer api;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", cloud.base_url().c_str()};
  fakes::FakeClock wall{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
  fakes::FakeSteadyClock steady;
  testing::CommandHarness harness;
};

TEST_F(ServiceOAuthCommandsTest, ACallbackCompletesUpTo599SecondsAfterItsStart) {
  cloud.script("/oauth/neon/config", {config_step(), config_step()});
  cloud.script(kNeonToken, {FakeHttpStep::json(200, R"({"access_token":"a1","expires_in":100})")});
  const std::string first = harness.ok("service_oauth_start", kNeon).get<std::string>();
  const std::string second = harness.ok("service_oauth_start", kNeon).get<std::string>();

  steady.advance(599s);
  EXPECT_EQ(harness.ok("service_oauth_complete", callback_args("neon", query_value(first, "state"))), "neon");
  EXPECT_EQ(stored("neon"), tokens_json("a1", nullptr, kNow + 100));
  steady.advance(1s);
  EXPECT_EQ(harness.err("service_oauth_complete", callback_args("neon", query_value(second, "state"))),
            "Connection error: This sign-in link expired. Start again.");
  EXPECT_EQ(cloud.requests_to(kNeonToken).size(), 1u);
}

TEST_F(ServiceOAuthCommandsTest, TheAccessTokenIsRenewedFromSixtySecondsBeforeItsExpiry) {
  struct Case {
    std::int64_t ahead;
    bool renewed;
  };
  for (const Case& c : {Case{61, false}, Case{60, true}, Case{-5, true}}) {
    SCOPED_TRACE(c.ahead);
    store_tokens("neon", tokens_json("a-old", "r-old", kNow + c.ahead));
    const std::size_t renewals = cloud.requests_to(kNeonToken).size();
    if (c.renewed) cloud.script(kNeonToken, {FakeHttpStep::json(200, R"({"access_token":"a-new"})")});
    api.script("/api/v2/projects", {FakeHttpStep::json(200, R"({"projects":[]})")});

    EXPECT_EQ(harness.ok("service_list_projects", kNeon), core::Json::array());
    const auto tokens = cloud.requests_to(kNeonToken);
    ASSERT_EQ(tokens.size(), renewals + (c.renewed ? 1 : 0));
    EXPECT_EQ(api.requests_to("/api/v2/projects").back().header("authorization"),
              c.renewed ? "Bearer a-new" : "Bearer a-old");
    if (c.renewed) {
      EXPECT_EQ(tokens.back().body, R"({"grant_type":"refresh_token","refresh_token":"r-old"})");
      EXPECT_EQ(tokens.back().header("authorization"), "");
      // No refresh token in the answer: the old one stays; no lifetime: an hour.
      EXPECT_EQ(stored("neon"), tokens_json("a-new", "r-old", kNow + 3600));
    }
  }
}

const std::string kLongDetail =
    "Connection error: neon sign-in failed: " + std::string(300, 'z') + "\u2026 (1048576 bytes)";

TEST_F(ServiceOAuthCommandsTest, AFailedRenewalEndsTheCommandAndDeletesOnlyRefusedTokens) {
  struct Case {
    const char* refresh;
    std::optional<FakeHttpStep> answer;
    std::string_view error;
    bool kept;
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, "Connection error: Your neon session expired. Sign in again.", true},
      {"r1", FakeHttpStep::json(400, R"({"detail":"invalid_grant"})"), "Connection error: neon sign-in failed: invalid_grant",
       false},
      {"r1", FakeHttpStep::json(502, "<html>bad gateway</html>"), "Connection error: neon sign-in failed: request rejected",
       false},
      // A huge detail is quoted in part.
      {"r1", FakeHttpStep::json(400, R"({"detail":")" + std::string(1 << 20, 'z') + "\"}"),
       kLongDetail, false},
      {"r1", FakeHttpStep::json(200, "not json"), "Connection error: The sign-in response had no access token", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string before = tokens_json("a-old", c.refresh, kNow + 10);
    store_tokens("neon", before);
    if (c.answer) cloud.script(kNeonToken, {*c.answer});
    EXPECT_EQ(harness.err("service_list_projects", kNeon), c.error);
    EXPECT_EQ(stored("neon"), c.kept ? before : "(none)");
    if (!c.kept) {
      EXPECT_EQ(harness.err("service_list_projects", kNeon), "Connection error: Sign in to neon first");
    }
  }
  EXPECT_TRUE(api.requests().empty());
}

TEST_F(ServiceOAuthCommandsTest, AnUnauthorizedAnswerDeletesEvenJustRenewedTokens) {
  store_tokens("neon", tokens_json("a-old", "r-old", kNow));
  cloud.script(kNeonToken, {FakeHttpStep::json(200, R"({"access_token":"a-new","refresh_token":"r-new"})")});
  api.script("/api/v2/projects", {FakeHttpStep::json(401, R"({"message":"token revoked"})")});
  EXPECT_EQ(harness.err("service_list_projects", kNeon), "Connection error: Your neon session expired. Sign in again.");
  EXPECT_EQ(api.requests_to("/api/v2/projects").at(0).header("authorization"), "Bearer a-new");
  EXPECT_EQ(stored("neon"), "(none)");
  EXPECT_EQ(harness.ok("service_oauth_status", kNeon).at("connected"), false);
}

TEST_F(ServiceOAuthCommandsTest, ErrorAnswersNameTheStatusAndTheServiceMessage) {
  struct Case {
    FakeHttpStep answer;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {FakeHttpStep::json(404, R"({"message":"project not found","code":"x"})"),
       "Connection error: neon API error (404 Not Found): project not found"},
      {FakeHttpStep{.status = 500, .headers = {{"Content-Type", "text/html"}}, .chunks = {{.bytes = "<h1>oops</h1>"}}},
       "Connection error: neon API error (500 Internal Server Error): request rejected"},
      {FakeHttpStep::json(429, R"({"message":17})"), "Connection error: neon API error (429 Too Many Requests): request rejected"}};
  store_tokens("neon", tokens_json("a1", "r1", kNow + 3600));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    api.script("/api/v2/projects", {c.answer});
    EXPECT_EQ(harness.err("service_list_projects", kNeon), c.error);
  }
  EXPECT_EQ(stored("neon"), tokens_json("a1", "r1", kNow + 3600));
}

TEST_F(ServiceOAuthCommandsTest, ProjectListsKeepItemsWithAnIdAndAName) {
  store_tokens("neon", tokens_json("a1", "r1", kNow + 3600));
  store_tokens("supabase", tokens_json("s1", nullptr, kNow + 3600));
  api.script("/api/v2/projects",
             {FakeHttpStep::json(200, R"({"projects":[{"id":"p1","name":"One","region_id":"aws-eu","status":"x"},)"
                                      R"({"id":"p2"},{"id":"p3","name":"Three","region_id":7},"junk"]})"),
              FakeHttpStep::json(200, R"({"items":[{"id":"p1","name":"One"}]})")});
  api.script("/v1/projects", {FakeHttpStep::json(200, R"([{"id":"s1","name":"S","region":"us-east-1","status":"ACTIVE"},)"
                                                      R"({"name":"no id"},{"id":"s2","name":"T"}])")});

  EXPECT_EQ(harness.ok("service_list_projects", kNeon).dump(),
            R"([{"id":"p1","name":"One","region":"aws-eu","status":null},)"
            R"({"id":"p3","name":"Three","region":null,"status":null}])");
  EXPECT_EQ(harness.ok("service_list_projects", kNeon), core::Json::array());
  EXPECT_EQ(harness.ok("service_list_projects", kSupabase).dump(),
            R"([{"id":"s1","name":"S","region":"us-east-1","status":"ACTIVE"},)"
            R"({"id":"s2","name":"T","region":null,"status":null}])");

  const auto neon = api.requests_to("/api/v2/projects").at(0);
  EXPECT_EQ(neon.target, "/api/v2/projects?limit=100");
  EXPECT_EQ(neon.header("authorization"), "Bearer a1");
  EXPECT_EQ(neon.header("accept"), "application/json");
  EXPECT_EQ(api.requests_to("/v1/projects").at(0).header("authorization"), "Bearer s1");
}

TEST_F(ServiceOAuthCommandsTest, ANeonProjectResolvesThroughItsBranchDatabaseAndConnectionString) {
  store_tokens("neon", tokens_json("a1", "r1", kNow + 3600));
  const std::string project = "/api/v2/projects/my%20proj%2F1";
  api.script(project + "/branches", {FakeHttpStep::json(200, R"({"branches":[{"id":"b 1/x","default":true}]})")});
  api.script(project + "/branches/b%201%2Fx/databases",
             {FakeHttpStep::json(200, R"({"databases":[{"name":"app db","owner_name":"own/er"},{"name":"other"}]})")});
  api.script(project + "/connection_uri",
             {FakeHttpStep::json(200, R"({"uri":"postgresql://own%2Fer:p%40ss@ep-1.neon.test/app%20db?sslmode=require"})")});

  // The database is the one the branch lists, its name decoded from the URI.
  EXPECT_EQ(harness.ok("service_resolve_connection", R"({"service":"neon","projectId":"my proj/1"})").dump(),
            R"({"host":"ep-1.neon.test","port":5432,"username":"own/er","password":"p@ss","database":"app db"})");
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target, project + "/connection_uri?branch_id=b%201%2Fx&database_name=app%20db&role_name=own%2Fer");
}

TEST_F(ServiceOAuthCommandsTest, TheDefaultOrPrimaryBranchIsChosenElseTheFirst) {
  struct Case {
    std::string_view branches;
    std::string_view chosen;
  };
  store_tokens("neon", tokens_json("a1", "r1", kNow + 3600));
  for (const Case& c : std::initializer_list<Case>{
           {R"([{"id":"b1"},{"id":"b2","default":true},{"id":"b3","primary":true}])", "b2"},
           {R"([{"id":"b1","default":false},{"id":"b2","primary":true}])", "b2"},
           {R"([{"id":"b1"},{"id":"b2"}])", "b1"},
           {R"([{"id":"b1"},{"id":"b2","primary":"true","default":1}])", "b1"}}) {
    SCOPED_TRACE(c.branches);
    api.script("/api/v2/projects/p/branches", {FakeHttpStep::json(200, R"({"branches":)" + std::string(c.branches) + "}")});
    const std::string databases = "/api/v2/projects/p/branches/" + std::string(c.chosen) + "/databases";
    const std::size_t earlier = api.requests_to(databases).size();
    api.script(databases, {FakeHttpStep::json(200, R"({"databases":[{"name":"d","owner_name":"o"}]})")});
    api.script("/api/v2/projects/p/connection_uri", {FakeHttpStep::json(200, R"({"uri":"postgresql://o@h.test/d"})")});
    EXPECT_EQ(harness.ok("service_resolve_connection", R"({"service":"neon","projectId":"p"})").at("host"), "h.test");
    EXPECT_EQ(api.requests_to(databases).size(), earlier + 1);
  }
}

TEST_F(ServiceOAuthCommandsTest, NeonAnswersWithoutWhatTheSettingsNeedFailWithTheirSentence) {
  struct Case {
    std::string_view branches;
    std::string_view databases;
    std::string_view uri;
    std::string_view error;
  };
  store_tokens("neon", tokens_json("a1", "r1", kNow + 3600));
  for (const Case& c : std::initializer_list<Case>{
           {R"({"branches":[]})", "", "", "This Neon project has no branches"},
           {R"({"other":1})", "", "", "This Neon project has no branches"},
           {R"({"branches":[{"id":5,"default":true}]})", "", "", "Neon branch without id"},
           {R"({"branches":[{"id":"b"}]})", R"({"databases":[]})", "", "This Neon branch has no databases"},
           {R"({"branches":[{"id":"b"}]})", R"({"databases":{"name":"d"}})", "", "This Neon branch has no databases"},
           {R"({"branches":[{"id":"b"}]})", R"({"databases":[{"owner_name":"o"}]})", "", "Neon database without name"},
           {R"({"branches":[{"id":"b"}]})", R"({"databases":[{"name":"d"}]})", "", "Neon database without owner"},
           {R"({"branches":[{"id":"b"}]})", R"({"databases":[{"name":"d","owner_name":"o"}]})", R"({"url":"x"})",
            "Neon returned no connection string"},
           {R"({"branches":[{"id":"b"}]})", R"({"databases":[{"name":"d","owner_name":"o"}]})", R"({"uri":"::"})",
            "Neon returned an unreadable connection string"},
           {R"({"branches":[{"id":"b"}]})", R"({"databases":[{"name":"d","owner_name":"o"}]})",
            R"({"uri":"postgresql:///d"})", "Connection string without host"}}) {
    SCOPED_TRACE(c.error);
    api.script("/api/v2/projects/p/branches", {FakeHttpStep::json(200, std::string(c.branches))});
    if (!c.databases.empty()) {
      api.script("/api/v2/projects/p/branches/b/databases", {FakeHttpStep::json(200, std::string(c.databases))});
    }
    if (!c.uri.empty()) api.script("/api/v2/projects/p/connection_uri", {FakeHttpStep::json(200, std::string(c.uri))});
    EXPECT_EQ(harness.err("service_resolve_connection", R"({"service":"neon","projectId":"p"})"),
              "Connection error: " + std::string(c.error));
  }
}

TEST_F(ServiceOAuthCommandsTest, SupabaseTakesTheSessionPoolerOfThePrimaryElseItsOwnDatabaseHost) {
  struct Case {
    FakeHttpStep answer;
    std::string_view details;
  };
  constexpr std::string_view kFallback =
      R"({"host":"db.ref/1 x.supabase.test","port":5432,"username":"postgres","password":null,"database":"postgres"})";
  const std::vector<Case> cases = {
      {FakeHttpStep::json(200, R"([{"database_type":"PRIMARY","pool_mode":"transaction","db_host":"t.pool","db_user":"tu"},)"
                               R"({"database_type":"PRIMARY","pool_mode":"session","db_host":"s.pool","db_user":"su"}])"),
       R"({"host":"s.pool","port":5432,"username":"su","password":null,"database":"postgres"})"},
      {FakeHttpStep::json(200, R"([{"database_type":"READ_REPLICA","pool_mode":"session","db_host":"r","db_user":"ru"},)"
                               R"({"database_type":7,"pool_mode":"transaction","db_host":"t.pool","db_user":"tu","db_name":"app"}])"),
       R"({"host":"t.pool","port":5432,"username":"tu","password":null,"database":"app"})"},
      {FakeHttpStep::json(200, R"([{"database_type":"READ_REPLICA","pool_mode":"session","db_host":"r","db_user":"ru"}])"),
       kFallback},
      {FakeHttpStep::json(200, R"([{"pool_mode":"session","db_host":"s.pool"}])"), kFallback},
      {FakeHttpStep::json(200, "[]"), kFallback},
      {FakeHttpStep::json(200, R"({"db_host":"h","db_user":"u"})"), kFallback},
      {FakeHttpStep::json(404, R"({"message":"no pooler"})"), kFallback}};
  store_tokens("supabase", tokens_json("s1", "r1", kNow + 3600));
  const std::string pooler = "/v1/projects/ref%2F1%20x/config/database/pooler";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.details);
    api.script(pooler, {c.answer});
    EXPECT_EQ(harness.ok("service_resolve_connection", R"({"service":"supabase","projectId":"ref/1 x"})").dump(),
              c.details);
  }
  EXPECT_EQ(api.requests_to(pooler).size(), cases.size());
}

TEST_F(ServiceOAuthCommandsTest, RequestsFindingTheTokenDueTogetherSendOneRenewalAndBothSucceed) {
  store_tokens("neon", tokens_json("a-old", "r-old", kNow + 30));
  FakeHttpStep renewal = FakeHttpStep::json(200, R"({"access_token":"a-new","refresh_token":"r-new"})");
  renewal.chunks.front().await_release = "renewal";
  cloud.script(kNeonToken, {renewal});
  api.script("/api/v2/projects",
             {FakeHttpStep::json(200, R"({"projects":[]})"), FakeHttpStep::json(200, R"({"projects":[]})")});

  auto first = std::async(std::launch::async, [&] { return harness.call("service_list_projects", kNeon); });
  ASSERT_TRUE(cloud.await_requests(kNeonToken, 1, 10s));
  auto second = std::async(std::launch::async, [&] { return harness.call("service_list_projects", kNeon); });
  vault::TokenRenewals& renewals = harness.state().vault->token_renewals();
  // Each request is one use of the tokens and one renewal.
  const bool both_waiting = eventually([&] { return renewals.work_for_test("oauth-neon") == 4; });
  cloud.release("renewal");
  ASSERT_TRUE(both_waiting);

  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  EXPECT_EQ(cloud.requests_to(kNeonToken).size(), 1u);
  const auto listed = api.requests_to("/api/v2/projects");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].header("authorization"), "Bearer a-new");
  EXPECT_EQ(listed[1].header("authorization"), "Bearer a-new");
  EXPECT_EQ(stored("neon"), tokens_json("a-new", "r-new", kNow + 3600));
}

TEST_F(ServiceOAuthCommandsTest, APlainHttpCloudAddressOnAnotherComputerIsSentNoSecret) {
  // 0.0.0.0 reaches this computer's loopback fake, yet is not a loopback
  // address: a request that went out would be recorded.
  const std::string remote = "http://0.0.0.0:" + cloud.base_url().substr(cloud.base_url().rfind(':') + 1);
  testing::ScopedEnv remote_cloud("QUORVEL_CLOUD_API_URL", remote.c_str());
  constexpr std::string_view kRefused =
      "Connection error: Could not reach Quorvel Cloud: the cloud address must use https (plain http only to this "
      "computer)";
  cloud.script("/oauth/neon/config",
               {FakeHttpStep::json(200, R"({"enabled":true,"clientId":"c1","redirectUri":")" + remote + R"(/r"})")});
  const std::string address = harness.ok("service_oauth_start", kNeon).get<std::string>();
  EXPECT_EQ(cloud.requests_to("/oauth/neon/config").size(), 1u);
  EXPECT_EQ(harness.err("service_oauth_complete", callback_args("neon", query_value(address, "state"))), kRefused);

  const std::string due = tokens_json("a-old", "r-old", kNow);
  store_tokens("neon", due);
  EXPECT_EQ(harness.err("service_list_projects", kNeon), kRefused);
  EXPECT_EQ(stored("neon"), due);
  EXPECT_TRUE(cloud.requests_to(kNeonToken).empty());
  EXPECT_TRUE(api.requests().empty());
}

TEST(ServiceOAuthCommands, OnlyDisconnectAnswersDirectly) {
  const app::CommandTable table = commands::build_command_table();
  for (const std::string_view name : {"service_oauth_status", "service_oauth_start", "service_oauth_complete",
                                      "service_list_projects", "service_resolve_connection"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(table.find(name), nullptr);
    EXPECT_EQ(table.find(name)->mode, app::CommandMode::kAsync);
  }
  ASSERT_NE(table.find("service_oauth_disconnect"), nullptr);
  EXPECT_EQ(table.find("service_oauth_disconnect")->mode, app::CommandMode::kSync);
}

}  // namespace
}  // namespace quorvel::service_oauth_commands_test

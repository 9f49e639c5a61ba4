// Neon and Supabase sign-in over the real binary's stdio, with the fake
// cloud's sign-in endpoints on loopback (QUORVEL_CLOUD_API_URL). The services
// themselves are never reached: the binary keeps their built-in hosts.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/url/parse.hpp>

#include <chrono>
#include <optional>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "fakes/fake_cloud.hpp"
#include "platform/credential_store.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace quorvel::service_oauth_commands_integration_test {
namespace {

namespace fs = std::filesystem;
using fakes::FakeHttpStep;
using testing::QuorvelProcess;

constexpr const char* kNeon = R"({"service":"neon"})";
constexpr const char* kSupabase = R"({"service":"supabase"})";
constexpr const char* kExpired = "Connection error: This sign-in link expired. Start again.";
constexpr const char* kDataName = "com.tamberworks.quorvel";

std::string query_value(const std::string& address, std::string_view name) {
  const auto url = boost::urls::parse_uri(address);
  if (!url) return "(unparsed)";
  const auto found = url->params().find(name);
  return found == url->params().end() ? "(absent)" : (*found).value;
}

// SHA-256 in unpadded URL-safe base64, computed here rather than by the code
// under test.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  std::string text = core::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  std::erase(text, '=');
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string link_args(const std::string& link) { return core::Json{{"callbackUrl", link}}.dump(); }

class ServiceSignInBinaryTest : public ::testing::Test {
 protected:
  QuorvelProcess& start() { return app.emplace(home.path()); }

  // The binary's guest vault, opened anew for each look so that it reads
  // what the binary wrote last.
  std::string stored(const std::string& service) {
    platform::FileCredentialStore credentials(home.path() / "config" / kDataName);
    vault::Vault vault(credentials);
    vault.set_location(home.path() / "data" / kDataName / "guest");
    const std::string key = "oauth-" + service;
    return vault.has(key) ? vault.get(key) : "(none)";
  }
  // Stores tokens before the binary starts.
  void preload(const std::string& service, const std::string& json) {
    platform::FileCredentialStore credentials(home.path() / "config" / kDataName);
    vault::Vault vault(credentials);
    vault.set_location(home.path() / "data" / kDataName / "guest");
    vault.unlock();
    vault.set("oauth-" + service, json);
  }
  // Starts a sign-in and returns its state.
  std::string started_state(const char* args) {
    return query_value(app->ok("service_oauth_start", args).get<std::string>(), "state");
  }
  std::string config_json(const std::string& client_id, const std::string& redirect) {
    return core::Json{{"enabled", true}, {"clientId", client_id}, {"redirectUri", redirect}}.dump();
  }
  void set_config(const std::string& service, const FakeHttpStep& answer) {
    cloud.with_state([&](fakes::FakeCloudState& state) { state.oauth_configs[service] = answer; });
  }
  std::string redirect_uri(const std::string& service) const {
    return cloud.base_url() + "/oauth/" + service + "/callback";
  }
  void queue_token_answer(const std::string& service, const FakeHttpStep& answer) {
    cloud.http().script("/oauth/" + service + "/token", {answer});
  }
  std::vector<core::Json> token_requests(const std::string& service) {
    std::vector<core::Json> bodies;
    for (const auto& request : cloud.http().requests_to("/oauth/" + service + "/token")) {
      bodies.push_back(core::parse_json(request.body));
    }
    return bodies;
  }

  fakes::FakeCloud cloud;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", cloud.base_url().c_str()};
  testing::TempDir home;
  std::optional<QuorvelProcess> app;
};

TEST_F(ServiceSignInBinaryTest, StatusOffersSignInOnlyForAnEnabledCompleteConfiguration) {
  struct Case {
    FakeHttpStep config;
    bool available;
  };
  const std::vector<Case> cases = {
      {FakeHttpStep::json(200, config_json("c1", redirect_uri("neon"))), true},
      {FakeHttpStep::json(200, R"({"enabled":false,"clientId":"c1","redirectUri":"https://x.test/r"})"), false},
      {FakeHttpStep::json(200, R"({"enabled":true,"clientId":null,"redirectUri":"https://x.test/r"})"), false},
      {FakeHttpStep::json(200, R"({"enabled":true,"clientId":"c1"})"), false},
      {FakeHttpStep::json(503, R"({"enabled":true,"clientId":"c1","redirectUri":"https://x.test/r"})"), false},
      {FakeHttpStep::json(200, "<html></html>"), false}};
  QuorvelProcess& binary = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.chunks.front().bytes);
    set_config("neon", c.config);
    EXPECT_EQ(binary.ok("service_oauth_status", kNeon).dump(),
              std::string(R"({"available":)") + (c.available ? "true" : "false") + R"(,"connected":false})");
  }
  EXPECT_EQ(cloud.http().requests_to("/oauth/neon/config").size(), cases.size());
}

TEST_F(ServiceSignInBinaryTest, StatusWithTheCloudUnreachableReportsStoredTokensAlone) {
  preload("supabase", R"({"access_token":"a","refresh_token":null,"expires_at":1})");
  // Port 1 on loopback: nothing listens, the connection is refused.
  testing::ScopedEnv unreachable("QUORVEL_CLOUD_API_URL", "http://127.0.0.1:1");
  QuorvelProcess& binary = start();
  EXPECT_EQ(binary.ok("service_oauth_status", kSupabase).dump(), R"({"available":false,"connected":true})");
  EXPECT_EQ(binary.ok("service_oauth_status", kNeon).dump(), R"({"available":false,"connected":false})");
  EXPECT_TRUE(binary.err("service_oauth_start", kNeon).starts_with("Connection error: Could not reach Quorvel Cloud: "));
}

TEST_F(ServiceSignInBinaryTest, TheAuthorizeAddressesAreTheServicesEndpointsWithTheirParametersInOrder) {
  set_config("neon", FakeHttpStep::json(200, config_json("client id/1", redirect_uri("neon"))));
  QuorvelProcess& binary = start();
  const std::string port = cloud.base_url().substr(cloud.base_url().rfind(':') + 1);
  const std::string redirect_neon = "http%3A%2F%2F127.0.0.1%3A" + port + "%2Foauth%2Fneon%2Fcallback";
  const std::string redirect_supabase = "http%3A%2F%2F127.0.0.1%3A" + port + "%2Foauth%2Fsupabase%2Fcallback";

  const std::string neon = binary.ok("service_oauth_start", kNeon).get<std::string>();
  const std::string supabase = binary.ok("service_oauth_start", kSupabase).get<std::string>();
  for (const std::string& address : {neon, supabase}) {
    EXPECT_EQ(query_value(address, "state").size(), 32u);
    EXPECT_EQ(query_value(address, "code_challenge").size(), 43u);
  }
  EXPECT_EQ(neon, "https://oauth2.neon.tech/oauth2/auth?client_id=client+id%2F1&redirect_uri=" + redirect_neon +
                      "&response_type=code&state=" + query_value(neon, "state") +
                      "&code_challenge=" + query_value(neon, "code_challenge") +
                      "&code_challenge_method=S256&scope=openid+offline+offline_access+urn%3Aneoncloud%3Aprojects%3Aread");
  EXPECT_EQ(supabase, "https://api.supabase.com/v1/oauth/authorize?client_id=client-supabase&redirect_uri=" +
                          redirect_supabase + "&response_type=code&state=" + query_value(supabase, "state") +
                          "&code_challenge=" + query_value(supabase, "code_challenge") + "&code_challenge_method=S256");

  // The verifier that the token request carries is the one challenged.
  const std::int64_t before = unix_now();
  EXPECT_EQ(binary.ok("service_oauth_complete",
                      link_args("quorvel://oauth/neon?code=the+code%2F1&state=" + query_value(neon, "state"))),
            "neon");
  const std::int64_t after = unix_now();
  const std::vector<core::Json> exchanges = token_requests("neon");
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string verifier = exchanges[0].at("code_verifier").get<std::string>();
  EXPECT_EQ(exchanges[0].dump(),
            R"({"grant_type":"authorization_code","code":"the code/1","code_verifier":")" + verifier + "\"}");
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(s256(verifier), query_value(neon, "code_challenge"));
  EXPECT_EQ(cloud.http().requests_to("/oauth/neon/token").at(0).header("authorization"), "");

  const core::Json tokens = core::parse_json(stored("neon"));
  EXPECT_EQ(tokens.at("access_token"), "service-access-1");
  EXPECT_EQ(tokens.at("refresh_token"), "service-refresh-1");
  EXPECT_GE(tokens.at("expires_at").get<std::int64_t>(), before + 3600);
  EXPECT_LE(tokens.at("expires_at").get<std::int64_t>(), after + 3600);
  EXPECT_EQ(binary.ok("service_oauth_status", kNeon).at("connected"), true);
}

TEST_F(ServiceSignInBinaryTest, TheRedirectAddressMustLieOnTheCloudsOrigin) {
  const std::string base = cloud.base_url();
  const std::string port = base.substr(base.rfind(':') + 1);
  const std::string next_port = std::to_string(std::stoi(port) + 1);
  struct Case {
    std::string redirect;
    bool accepted;
  };
  const std::vector<Case> cases = {{base + "/oauth/neon/callback", true},
                                   {"HTTP://127.0.0.1:" + port + "/elsewhere?x=1", true},
                                   {"http://localhost:" + port + "/oauth/neon/callback", false},
                                   {"https://127.0.0.1:" + port + "/oauth/neon/callback", false},
                                   {"http://127.0.0.1:" + next_port + "/oauth/neon/callback", false},
                                   {"http://127.0.0.1/oauth/neon/callback", false},
                                   {"/oauth/neon/callback", false},
                                   {"quorvel://127.0.0.1:" + port + "/cb", false}};
  QuorvelProcess& binary = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect);
    set_config("neon", FakeHttpStep::json(200, config_json("c1", c.redirect)));
    const testing::CallAnswer answer = binary.call("service_oauth_start", kNeon);
    EXPECT_EQ(answer.ok, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(answer.value, "Connection error: Quorvel Cloud returned an unexpected sign-in address");
    }
  }
}

TEST_F(ServiceSignInBinaryTest, ACallbackIsMatchedToItsOwnPendingSignInOnce) {
  QuorvelProcess& binary = start();
  const auto complete = [&](const std::string& link) { return binary.call("service_oauth_complete", link_args(link)); };

  // Twice: the second finds its sign-in gone.
  const std::string once = "quorvel://oauth/neon?code=c1&state=" + started_state(kNeon);
  EXPECT_EQ(complete(once).value, "neon");
  EXPECT_EQ(complete(once).value, kExpired);

  // A Neon link carrying a Supabase state spends that state.
  const std::string supabase_state = started_state(kSupabase);
  EXPECT_EQ(complete("quorvel://oauth/neon?code=c2&state=" + supabase_state).value, kExpired);
  EXPECT_EQ(complete("quorvel://oauth/supabase?code=c2&state=" + supabase_state).value, kExpired);

  // "error" beside state and code cancels, and the sign-in stays pending.
  const std::string kept = started_state(kNeon);
  EXPECT_EQ(complete("quorvel://oauth/neon?state=" + kept + "&code=c3&error=access_denied").value,
            "Connection error: neon sign-in was cancelled");
  // "state" twice: the last one counts. Two leading "/" and a further
  // segment still name the service.
  EXPECT_EQ(complete("quorvel://oauth//neon/more?state=unknown&code=c3&state=" + kept).value, "neon");

  // A restarted program knows no pending sign-in.
  const std::string before_restart = started_state(kSupabase);
  app.reset();
  QuorvelProcess& restarted = start();
  EXPECT_EQ(restarted.err("service_oauth_complete",
                          link_args("quorvel://oauth/supabase?code=c4&state=" + before_restart)),
            kExpired);
  EXPECT_EQ(token_requests("neon").size(), 2u);
  EXPECT_TRUE(token_requests("supabase").empty());
}

TEST_F(ServiceSignInBinaryTest, CallbackLinksThatCannotBeMatchedAreRefusedByWhatIsWrong) {
  struct Case {
    std::string link;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"quorvel://login/neon?code=c&state=s", "Unknown sign-in callback"},
      {"quorvel://oauth/mysql?code=c&state=s", "Unknown sign-in callback"},
      {"quorvel://OAUTH/neon?code=c&state=s", "Unknown sign-in callback"},
      {"quorvel://oauth/?code=c&state=s", "Unknown sign-in callback"},
      {"::not a link", "Malformed sign-in callback"},
      {"quorvel://oauth/neon?code=c", "Sign-in callback had no state"},
      {"quorvel://oauth/supabase?state=s", "Sign-in callback had no code"},
      {"quorvel://oauth/supabase?error", "supabase sign-in was cancelled"},
      {"quorvel://oauth/neon?code=c&state=never-started", "This sign-in link expired. Start again."}};
  QuorvelProcess& binary = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(binary.err("service_oauth_complete", link_args(c.link)), "Connection error: " + c.error);
  }
  EXPECT_TRUE(cloud.http().requests().empty());
}

TEST_F(ServiceSignInBinaryTest, TokenAnswersAreStoredOrRefusedKeepingEarlierTokens) {
  const std::string earlier = R"({"access_token":"earlier","refresh_token":"r0","expires_at":5})";
  preload("neon", earlier);
  struct Case {
    FakeHttpStep answer;
    std::optional<std::string> error;
    std::string access;  // what is stored after a success
  };
  const std::vector<Case> cases = {
      {FakeHttpStep::json(400, R"({"detail":"code already used"})"), "neon sign-in failed: code already used", ""},
      {FakeHttpStep{.status = 502, .headers = {{"Content-Type", "text/html"}}, .chunks = {{.bytes = "<h1>502</h1>"}}},
       "neon sign-in failed: request rejected", ""},
      {FakeHttpStep::json(200, "tokens!"), "The sign-in response had no access token", ""},
      {FakeHttpStep::json(200, R"({"refresh_token":"r"})"), "The sign-in response had no access token", ""},
      {FakeHttpStep::json(200, R"({"access_token":"a1","expires_in":600.5})"), std::nullopt, "a1"},
      {FakeHttpStep::json(200, R"({"access_token":"a2","refresh_token":"r2","expires_in":"600"})"), std::nullopt, "a2"}};
  QuorvelProcess& binary = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.chunks.front().bytes);
    const std::string before_text = stored("neon");
    queue_token_answer("neon", c.answer);
    const std::int64_t before = unix_now();
    const testing::CallAnswer answer = binary.call(
        "service_oauth_complete", link_args("quorvel://oauth/neon?code=c&state=" + started_state(kNeon)));
    const std::int64_t after = unix_now();
    if (c.error) {
      EXPECT_EQ(answer.value, "Connection error: " + *c.error);
      EXPECT_EQ(stored("neon"), before_text);
      continue;
    }
    EXPECT_EQ(answer.value, "neon");
    // No "refresh_token": null, none kept from before; no integer
    // "expires_in": an hour.
    const core::Json tokens = core::parse_json(stored("neon"));
    EXPECT_EQ(tokens.at("access_token"), c.access);
    EXPECT_EQ(tokens.at("refresh_token"), c.access == "a1" ? core::Json() : core::Json("r2"));
    EXPECT_GE(tokens.at("expires_at").get<std::int64_t>(), before + 3600);
    EXPECT_LE(tokens.at("expires_at").get<std::int64_t>(), after + 3600);
  }
  EXPECT_EQ(token_requests("neon").size(), cases.size());
}

TEST_F(ServiceSignInBinaryTest, WithoutTokensOnlyTheSupabaseResolutionAnswers) {
  QuorvelProcess& binary = start();
  EXPECT_EQ(binary.ok("service_oauth_disconnect", kNeon), core::Json());
  EXPECT_EQ(binary.err("service_list_projects", kNeon), "Connection error: Sign in to neon first");
  EXPECT_EQ(binary.err("service_resolve_connection", R"({"service":"neon","projectId":"p1"})"),
            "Connection error: Sign in to neon first");
  EXPECT_EQ(binary.ok("service_resolve_connection", R"({"service":"supabase","projectId":"abcdefgh"})").dump(),
            R"({"host":"db.abcdefgh.supabase.co","port":5432,"username":"postgres","password":null,"database":"postgres"})");
  EXPECT_TRUE(cloud.http().requests().empty());
}

TEST_F(ServiceSignInBinaryTest, DisconnectForgetsTheTokensOfItsServiceOnly) {
  preload("neon", R"({"access_token":"n","refresh_token":null,"expires_at":1})");
  preload("supabase", R"({"access_token":"s","refresh_token":null,"expires_at":1})");
  QuorvelProcess& binary = start();
  EXPECT_EQ(binary.ok("service_oauth_disconnect", kNeon), core::Json());
  EXPECT_EQ(binary.ok("service_oauth_status", kNeon).at("connected"), false);
  EXPECT_EQ(binary.ok("service_oauth_status", kSupabase).at("connected"), true);
  EXPECT_EQ(stored("neon"), "(none)");
}

TEST_F(ServiceSignInBinaryTest, AServiceOtherThanNeonOrSupabaseIsRefusedBeforeAnythingRuns) {
  QuorvelProcess& binary = start();
  for (const char* command : {"service_oauth_status", "service_oauth_start", "service_oauth_disconnect",
                              "service_list_projects", "service_resolve_connection"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(binary.err(command, R"({"service":"Neon","projectId":"p"})"),
              std::string("invalid args `service` for command `") + command +
                  "`: unknown variant `Neon`, expected `supabase` or `neon`");
  }
  EXPECT_TRUE(cloud.http().requests().empty());
}

}  // namespace
}  // namespace quorvel::service_oauth_commands_integration_test

/*
 * Sends AI requests through proxy_call and proxy_stream_call to a scripted HTTP server and checks
 * both ends: what arrived there, and what was returned or thrown. The fixture pairs that server
 * with a signed-in vault; a test scripts the answers for a path, makes the call, then reads the
 * recorded requests. Answers are used up in order, so their position tells which attempt got them.
 * The closing tests need no server and check feature names, the model tier and the resolved
 * credential.
 */
#include "ai/provider/cloud_proxy.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "store/local_store.hpp"
#include "store/profile.hpp"
#include "support/cloud_vault.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::ai {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using namespace std::chrono_literals;

constexpr const char* kRequest = R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})";

class CloudProxyTest : public ::testing::Test {
 protected:
  CloudProxyTest() { cloud.sign_in("old-a", "old-r"); }

  AiCredential credential(std::string base = "") const {
    // An empty base selects the fixture's server. Its two trailing slashes have to go before the
    // path is joined on, since the tests script and count /api/v1/ai/proxy.
    return CloudCredential{base.empty() ? server.base_url() + "/api/v1//" : base, "old-a", "ai_assistant", "smart"};
  }
  AiProxyResponse call() { return proxy_call(cloud.vault, "gemini", "gemini-x", credential(), kRequest); }
  // Gives the text of a thrown AppError, or a marker that matches no expected text. Other
  // exception types pass through and fail the test.
  std::string error_text(const std::function<void()>& action) {
    try {
      action();
    } catch (const core::AppError& error) {
      return error.text();
    }
    return "(no error)";
  }

  FakeHttpServer server;
  testing::CloudVault cloud;
};

TEST_F(CloudProxyTest, TheEnvelopeCarriesTheRequestInItsKeyOrder) {
  server.script("/api/v1/ai/proxy", {FakeHttpStep::json(200, R"({"body":{"candidates":[]},"inputTokens":5})")});
  const AiProxyResponse response = call();
  EXPECT_EQ(response.body.text, R"({"candidates":[]})");
  EXPECT_EQ(response.input_tokens, 5u);
  EXPECT_EQ(response.output_tokens, 0u);

  const auto sent = server.requests_to("/api/v1/ai/proxy");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer old-a");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  const core::Json envelope = core::parse_json(sent[0].body);
  const std::string id = envelope["clientEventId"].get<std::string>();
  // A version 4 UUID in text form has 36 characters, with the version digit at index 14, after 8 +
  // 1 + 4 + 1 others. The check is fatal because id[14] relies on it.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  // The id is new for a call, so it is spliced in from the parsed envelope. Comparing raw text
  // also fixes the key order and shows the request embedded byte for byte.
  EXPECT_EQ(sent[0].body, R"({"provider":"gemini","model":"gemini-x","stream":false,"feature":"ai_assistant",)"
                          R"("reasoningMode":"smart","clientEventId":")" +
                              id + R"(","body":)" + kRequest + "}");
}

TEST_F(CloudProxyTest, BusyAnswersAreRetriedAndOthersReturnedAtOnce) {
  struct Case {
    std::vector<int> statuses;
    std::string outcome;
  };
  // Three attempts are the limit: 503, 503, 200 ends in ok, while three 503s report the detail of
  // the last, third. A 400 is not retried, so its own detail comes back after one request.
  for (const Case& c : {Case{{503, 503, 200}, "ok"}, Case{{503, 503, 503}, "CLOUD_SERVER:third"},
                        Case{{400}, "CLOUD_ERROR:first"}}) {
    FakeHttpServer own;
    std::vector<FakeHttpStep> steps;
    const char* details[] = {"first", "second", "third"};
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      steps.push_back(c.statuses[i] == 200 ? FakeHttpStep::json(200, R"({"body":"ok"})")
                                           : FakeHttpStep::json(c.statuses[i], R"({"detail":")" +
                                                                                   std::string(details[i]) + "\"}"));
    }
    own.script("/ai/proxy", steps);
    std::string outcome;
    try {
      outcome = core::parse_json(proxy_call(cloud.vault, "openai", "m", credential(own.base_url()), "{}").body.text)
                    .get<std::string>();
    } catch (const core::AppError& error) {
      outcome = error.text();
    }
    EXPECT_EQ(outcome, c.outcome);
    const auto sent = own.requests_to("/ai/proxy");
    ASSERT_EQ(sent.size(), c.statuses.size());
    if (sent.size() == 3) {
      // The waits are lower bounds that double, 400 ms and then 800 ms. Equal first and third
      // bodies mean that retries keep the clientEventId.
      EXPECT_GE(sent[1].received - sent[0].received, 400ms);
      EXPECT_GE(sent[2].received - sent[1].received, 800ms);
      EXPECT_EQ(sent[0].body, sent[2].body);
    }
  }
}

TEST_F(CloudProxyTest, AnUnauthorizedAnswerRefreshesOnceAndResendsTheSameEvent) {
  server.script("/api/v1/ai/proxy", {FakeHttpStep::json(401, ""), FakeHttpStep::json(200, R"({"body":1})")});
  server.script("/api/v1/me", {FakeHttpStep::json(401, "")});
  server.script("/api/v1/auth/refresh",
                {FakeHttpStep::json(200, R"({"accessToken":"new-a","refreshToken":"new-r","tokenType":"bearer",)"
                                         R"("expiresIn":1,"userId":"u"})")});
  EXPECT_EQ(call().body.text, "1");
  const auto sent = server.requests_to("/api/v1/ai/proxy");
  ASSERT_EQ(sent.size(), 2u);
  // credential() still holds old-a, so the resend must take its token from the refresh answer. The
  // event id stays the same, so both sends stand for one event.
  EXPECT_EQ(sent[1].header("authorization"), "Bearer new-a");
  EXPECT_EQ(core::parse_json(sent[0].body)["clientEventId"], core::parse_json(sent[1].body)["clientEventId"]);
  EXPECT_EQ(server.requests_to("/api/v1/auth/refresh").size(), 1u);
}

TEST_F(CloudProxyTest, ASecondUnauthorizedAnswerIsReturned) {
  // The refreshed token is refused too. A call refreshes once, so this second 401 reaches the
  // caller with its detail.
  server.script("/api/v1/ai/proxy", {FakeHttpStep::json(401, ""), FakeHttpStep::json(401, R"({"detail":"again"})")});
  server.script("/api/v1/me", {FakeHttpStep::json(401, "")});
  server.script("/api/v1/auth/refresh",
                {FakeHttpStep::json(200, R"({"accessToken":"new-a","refreshToken":"new-r","tokenType":"bearer",)"
                                         R"("expiresIn":1,"userId":"u"})")});
  EXPECT_EQ(error_text([&] { call(); }), "CLOUD_UNAUTHORIZED:again");
  EXPECT_EQ(server.requests_to("/api/v1/auth/refresh").size(), 1u);
}

TEST_F(CloudProxyTest, AnswersThatAreNotProxyResponsesNameTheirBody) {
  // Status 200 is not enough: a missing or repeated body member, or text after the object, is an
  // error. The last row fixes just the prefix, leaving the parser's own words open.
  for (const auto& [body, start] : std::initializer_list<std::pair<std::string, std::string>>{
           {R"({"inputTokens":1})", "cloud json: missing field `body`; body={\"inputTokens\":1}"},
           {R"({"body":1,"body":2})", "cloud json: duplicate field `body`; body="},
           {R"({"body":1} trailing)", "cloud json: "},
       }) {
    FakeHttpServer own;
    own.script("/ai/proxy", {FakeHttpStep::json(200, body)});
    const std::string text = error_text([&] { proxy_call(cloud.vault, "gemini", "m", credential(own.base_url()), "{}"); });
    EXPECT_TRUE(text.starts_with(start)) << text;
    EXPECT_TRUE(text.ends_with("body=" + body)) << text;
  }
}

TEST_F(CloudProxyTest, TheStreamIsNeverRetriedAndComesBackUnread) {
  server.script("/api/v1/ai/proxy/stream",
                {FakeHttpStep::json(503, R"({"detail":"busy"})"), FakeHttpStep::event_stream({"data: a\n\n", "data: b\n\n"}, 20ms)});
  // A retry would have taken the stream scripted second.
  EXPECT_EQ(error_text([&] { proxy_stream_call(cloud.vault, "gemini", "m", credential(), kRequest); }),
            "CLOUD_SERVER:busy");
  ASSERT_EQ(server.requests_to("/api/v1/ai/proxy/stream").size(), 1u);

  // The failed call used up the 503, so this one gets the event stream; read_all then drains both
  // events.
  net::HttpResponse stream = proxy_stream_call(cloud.vault, "gemini", "m", credential(), kRequest);
  EXPECT_EQ(stream.read_all(), "data: a\n\ndata: b\n\n");
  const auto sent = server.requests_to("/api/v1/ai/proxy/stream");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("accept"), "text/event-stream");
  EXPECT_TRUE(sent[1].body.find(R"("stream":true)") != std::string::npos);
}

TEST_F(CloudProxyTest, RefusesWhatMustNotBeSent) {
  EXPECT_EQ(error_text([&] { proxy_call(cloud.vault, "gemini", "m", ApiKeyCredential{"k"}, "{}"); }),
            "AI_CREDENTIAL_NOT_CLOUD");
  // The host is in a range reserved for documentation, so no answer can come from it; the expected
  // message is about the plain http scheme.
  EXPECT_TRUE(error_text([&] { proxy_call(cloud.vault, "gemini", "m", credential("http://192.0.2.1/api/v1"), "{}"); })
                  .starts_with("CLOUD_HTTP:the cloud address must use https"));
}

TEST(NormalizeUsageFeature, MapsAliasesAndKeepsOthersLowerCased) {
  // Trimming and lower-casing come before the alias lookup: a padded AGENT becomes agent, then
  // ai_assistant. A name without an alias keeps its cleaned form, and a missing or empty one falls
  // back to ai_assistant.
  for (const auto& [input, feature] : std::initializer_list<std::pair<std::optional<std::string_view>, std::string>>{
           {std::nullopt, "ai_assistant"},
           {"", "ai_assistant"},
           {" \tAGENT\n", "ai_assistant"},
           {"ai-assistant", "ai_assistant"},
           {"Dashboard", "dashboards"},
           {"ANALYTICS_DASHBOARD", "dashboards"},
           {" Schema_Enrichment ", "schema_enrichment"},
       }) {
    EXPECT_EQ(normalize_usage_feature(input), feature);
  }
}

TEST(ChooseModelTier, OnlyTheAssistantGetsTheSmartTier) {
  // The mode is trimmed and compared without case, but as a whole, so smarter gives fast.
  EXPECT_EQ(choose_model_tier("ai_assistant", " SMART "), "smart");
  EXPECT_EQ(choose_model_tier("dashboards", "smart"), "fast");
  EXPECT_EQ(choose_model_tier("ai_assistant", "smarter"), "fast");
  EXPECT_EQ(choose_model_tier("ai_assistant", "fast"), "fast");
}

TEST(ResolveAiCredential, ReadsTheSessionAndTheProfile) {
  testing::ScopedEnv no_override("QUORVEL_CLOUD_API_URL", nullptr);
  testing::ScopedEnv no_env("QUORVEL_CLOUD_ENV", nullptr);
  testing::CloudVault cloud;
  const store::SharedStore store = store::open_store(cloud.temp.path() / "profile");
  store::AppSettings settings;
  settings.cloud_api_url = " https://cloud.example/api/v1// ";
  settings.ai_reasoning_mode = "Smart";
  store::store_update_user_profile(*store, store::UserProfileInput{.settings = settings});

  // One token is not a session: the access token alone must end in AI_REQUIRES_LOGIN.
  cloud.vault.set("cloud-access-token", "a");
  try {
    resolve_ai_credential(cloud.vault, *store, AiProvider::kGemini, std::nullopt);
    ADD_FAILURE() << "resolved without the refresh token";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "AI_REQUIRES_LOGIN");
  }
  cloud.vault.set("cloud-refresh-token", "r");
  const AiCredential credential = resolve_ai_credential(cloud.vault, *store, AiProvider::kOpenAi, " Agent ");
  const auto* resolved = std::get_if<CloudCredential>(&credential);
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(resolved->api_base, "https://cloud.example/api/v1");
  EXPECT_EQ(resolved->access_token, "a");
  EXPECT_EQ(resolved->feature, "ai_assistant");
  EXPECT_EQ(resolved->tier, "smart");
  // The profile is still in Smart mode, but dashboard maps to dashboards, which gets fast
  // regardless.
  EXPECT_EQ(std::get<CloudCredential>(resolve_ai_credential(cloud.vault, *store, AiProvider::kGemini, "dashboard")).tier,
            "fast");
}

}  // namespace
}  // namespace quorvel::ai

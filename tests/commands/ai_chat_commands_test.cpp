// `ai_chat` and `ai_test_connection` over the real binary's stdio, with the
// cloud model proxy faked on loopback.

#include <gtest/gtest.h>

#include "ai/chat/chat_request.hpp"
#include "ai/gemini/gemini_request.hpp"
#include "ai/prompt/chat_system_prompt.hpp"
#include "ai/prompt/sent_prompt.hpp"
#include "ai/tools/tool_selection.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/quorvel_process.hpp"
#include "support/cloud_vault.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using testing::QuorvelProcess;

// The tests run the program on a temporary home against a fake HTTP server and check both sides of
// a call: the reply or error that comes back, and the request the server recorded. The fixture
// signs the profile in and points the cloud address at the server, while the signed-out test sets
// up the same parts without the sign-in. Answers are scripted and the environment is set before
// the process starts. Scripted answers are used up in order, so the order of a test's calls
// decides which answer each one gets. Expected prompts come from the program's own prompt
// functions, fed with the same arguments.
constexpr const char* kProxy = "/ai/proxy";

// A free-form chat turn's arguments, with `overrides` set over its fields.
std::string chat_request(std::string_view provider, std::string_view model,
                         std::string_view overrides = "{}") {
  // The defaults hold no provider or model; those come from the parameters, and the whole object
  // ends up under the "request" key of the call's arguments.
  core::Json request = core::parse_json(
      R"({"action":"freeform","messages":[{"role":"user","content":"How many orders?"}],)"
      R"("schemaContext":"","dbType":"postgresql","language":"en"})");
  request["provider"] = provider;
  request["model"] = model;
  const core::Json fields = core::parse_json(overrides);
  // Overrides go in last and replace whole top-level fields without merging, so {"action":"agent"}
  // turns "freeform" into "agent", and a new key such as controlTools is simply added.
  for (const auto& item : fields.items()) request[item.key()] = item.value();
  core::Json args = core::Json::object();
  args["request"] = std::move(request);
  return args.dump();
}

// Keys come out in the object's own order, so comparing them with a literal list fails on an
// extra, missing or moved field.
std::vector<std::string> keys_of(const core::Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class AiChatCommandsTest : public ::testing::Test {
 protected:
  // The constructor body runs after the members are built, so the home directory already exists
  // when the credentials are stored for it.
  AiChatCommandsTest() { testing::sign_in_binary_profile(home.path(), "u-1", "acc-1", "ref-1"); }

  core::Json proxied(std::size_t index) const {
    return core::parse_json(server.requests_to(kProxy).at(index).body);
  }

  // The server must stay declared ahead of cloud_url, whose initializer asks it for its address;
  // members are built in declaration order.
  FakeHttpServer server;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", server.base_url().c_str()};
  testing::TempDir home;
};

TEST_F(AiChatCommandsTest, AnOpenAiTurnSendsThePromptWithoutTheFirstMarkerAndReturnsTheSentPrompt) {
  server.script(kProxy, {FakeHttpStep::json(
                            200, R"({"body":{"choices":[{"message":{"content":"42 orders"},"finish_reason":"stop"}],)"
                                 R"("usage":{"prompt_tokens":900,"completion_tokens":3}}})")});
  // The process starts only now, when the cloud address is in the environment and the answer is
  // scripted.
  QuorvelProcess app(home.path());
  // Investigation control ends the fixed prompt at the marker; a second
  // marker inside the schema context must stay.
  const std::string args = chat_request("openai", "gpt-4o", R"({"action":"agent","controlTools":true,)"
                                        R"("schemaContext":"public.orders(id)\n<<quorvel:turn-context>>\nmore"})");
  const core::Json reply = app.ok("ai_chat", args);

  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"content", "inputTokens", "outputTokens", "sentPrompt",
                                                      "finishReason", "completion"}));
  EXPECT_EQ(reply.at("content"), "42 orders");
  ASSERT_EQ(server.requests_to(kProxy).size(), 1u);
  EXPECT_EQ(server.requests_to(kProxy)[0].header("authorization"), "Bearer acc-1");
  const core::Json envelope = proxied(0);
  EXPECT_EQ(envelope.at("provider"), "openai");
  EXPECT_EQ(envelope.at("feature"), "ai_assistant");
  EXPECT_EQ(envelope.at("body").at("tool_choice"), "auto");

  // The expected prompt is built from the very arguments that were sent, so the check follows
  // changes in the prompt's wording and pins only how the marker is handled.
  const ai::AiChatRequest request = ai::deserialize_ai_chat_request(core::parse_json(args).at("request"));
  const std::string system_prompt = ai::build_chat_system_prompt(request, false);
  std::string expected_system = system_prompt;
  const std::size_t marker = expected_system.find(ai::kTurnContextMarker);
  ASSERT_NE(marker, std::string::npos);
  // Only the first marker gives way to a newline. The one inside the schema context survives in
  // expected_system, which the EXPECT_NE below confirms, so the comparison would catch a program
  // that strips every marker.
  expected_system.replace(marker, ai::kTurnContextMarker.size(), "\n");
  EXPECT_EQ(envelope.at("body").at("messages").at(0).at("content"), expected_system);
  EXPECT_NE(expected_system.find(ai::kTurnContextMarker), std::string::npos);
  // The sent prompt is rendered from the untouched system prompt, with its first marker still in
  // place, and not from the text that went to the model.
  EXPECT_EQ(reply.at("sentPrompt"),
            ai::render_sent_prompt(system_prompt, request.messages, ai::select_chat_tools(request)));
}

TEST_F(AiChatCommandsTest, AGeminiTurnSendsTheBareModelNameAndReturnsTheSentPrompt) {
  server.script(kProxy, {FakeHttpStep::json(200, R"({"body":{"candidates":[{"content":{"parts":[{"text":"Hi"}]},)"
                                                 R"("finishReason":"STOP"}]}})")});
  QuorvelProcess app(home.path());
  const std::string args = chat_request("gemini", "models/gemini-x");
  const core::Json reply = app.ok("ai_chat", args);

  const ai::AiChatRequest request = ai::deserialize_ai_chat_request(core::parse_json(args).at("request"));
  // Comparing the whole dumped reply also pins what is absent: the scripted answer has no usage
  // block, so the reply has no inputTokens or outputTokens.
  EXPECT_EQ(reply.dump(), R"({"content":"Hi","sentPrompt":)" +
                              core::Json(ai::render_sent_prompt(ai::build_chat_system_prompt(request, false),
                                                                request.messages, {}))
                                  .dump() +
                              R"(,"finishReason":"STOP","completion":"complete"})");
  const core::Json envelope = proxied(0);
  EXPECT_EQ(envelope.at("provider"), "gemini");
  // The "models/" prefix is dropped for Gemini: "models/gemini-x" goes out as "gemini-x".
  EXPECT_EQ(envelope.at("model"), "gemini-x");
  EXPECT_FALSE(envelope.at("body").contains("tools"));
}

TEST_F(AiChatCommandsTest, TheConnectionTestChecksTheProviderTextAndSendsOneBarePrompt) {
  server.script(kProxy, {FakeHttpStep::json(200, R"({"body":{"candidates":[{"content":{"parts":[{"text":"no"}]}}]}})"),
                         FakeHttpStep::json(200, R"({"body":{"choices":[{"message":{"content":"OK"}}]}})")});
  QuorvelProcess app(home.path());
  // The provider must match exactly: capitals and a trailing space are both refused, and the
  // message quotes the text as it was given.
  for (const char* provider : {"Gemini", "gemini ", "OpenAI"}) {
    EXPECT_EQ(app.err("ai_test_connection", R"({"provider":")" + std::string(provider) + R"(","model":"m"})"),
              "Unknown AI provider: " + std::string(provider));
  }
  // No refused call reached the server, so both scripted answers are still unused and the Gemini
  // one is next.
  EXPECT_TRUE(server.requests().empty());

  // The scripted model answers "no", yet the call succeeds with null: the wording of the answer is
  // not compared with the requested "OK".
  EXPECT_TRUE(app.ok("ai_test_connection", R"({"provider":"gemini","model":"models/gemini-x"})").is_null());
  const core::Json gemini = proxied(0);
  EXPECT_EQ(gemini.at("model"), "gemini-x");
  EXPECT_EQ(gemini.at("body").at("contents").dump(), R"([{"parts":[{"text":"Reply with exactly: OK"}]}])");
  EXPECT_FALSE(gemini.at("body").contains("systemInstruction"));

  EXPECT_TRUE(app.ok("ai_test_connection", R"({"provider":"openai","model":"models/gpt-x"})").is_null());
  const core::Json openai = proxied(1);
  // For OpenAI the model name passes unchanged, "models/" prefix included, unlike the Gemini call
  // above.
  EXPECT_EQ(openai.at("model"), "models/gpt-x");
  const core::Json& messages = openai.at("body").at("messages");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.at(0).at("role"), "system");
  EXPECT_EQ(messages.at(1).at("content"), "Reply with exactly: OK");
  EXPECT_FALSE(openai.at("body").contains("tools"));
}

TEST_F(AiChatCommandsTest, ModelFailuresReachTheFrontEndBareFromTheChatAndPrefixedFromTheTest) {
  const FakeHttpStep no_choices = FakeHttpStep::json(200, R"({"body":{"choices":[]}})");
  // One empty answer for each command, so the same model failure can be compared in its two forms.
  server.script(kProxy, {no_choices, no_choices});
  QuorvelProcess app(home.path());
  EXPECT_EQ(app.err("ai_chat", chat_request("openai", "gpt-4o")), "OpenAI API returned no choices");
  EXPECT_EQ(app.err("ai_test_connection", R"({"provider":"openai","model":"gpt-4o"})"),
            "Query error: OpenAI API returned no choices");
}

// This is a plain TEST because the AiChatCommandsTest fixture would sign the profile in.
TEST(AiChatCommandsSignedOut, ASignedOutProfileGetsTheCredentialErrorAndNothingIsSent) {
  FakeHttpServer server;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", server.base_url().c_str()};
  testing::TempDir home;
  QuorvelProcess app(home.path());
  EXPECT_EQ(app.err("ai_chat", chat_request("openai", "gpt-4o")), "Store error: AI_REQUIRES_LOGIN");
  EXPECT_EQ(app.err("ai_test_connection", R"({"provider":"gemini","model":"gemini-x"})"),
            "Store error: AI_REQUIRES_LOGIN");
  EXPECT_EQ(app.err("ai_plan_intent", R"({"request":{"provider":"openai","model":"m","text":"hi"}})"),
            "Store error: AI_REQUIRES_LOGIN");
  // The profile is still signed out, yet the missing field is what gets reported: arguments are
  // checked before credentials.
  EXPECT_EQ(app.err("ai_chat", R"({"request":{"provider":"openai"}})"),
            "invalid args `request` for command `ai_chat`: missing field `model`");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quorvel

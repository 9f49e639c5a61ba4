// `ai_plan_intent` and `ai_classify_intent` over the real binary's stdio,
// with the cloud model proxy faked on loopback.

#include <gtest/gtest.h>

#include "ai/prompt/intent_prompts.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/quorvel_process.hpp"
#include "support/cloud_vault.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace ai_intent_commands_test {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using testing::QuorvelProcess;

// The tests send intent requests to the program and compare its answer, and the body it forwarded,
// with fixed texts and with the program's own prompt constants. The fixture gives each test a
// signed-in temporary home and a fake server whose address is in the environment before the
// process starts. A test scripts its answers first, then makes its calls in the same order, since
// the n-th proxied call takes the n-th answer. Request counts show which failures happen before
// anything is sent.
constexpr const char* kProxy = "/ai/proxy";

class AiIntentCommandsTest : public ::testing::Test {
 protected:
  AiIntentCommandsTest() { testing::sign_in_binary_profile(home.path(), "u-1", "acc-1", "ref-1"); }

  // Steps past the proxy's envelope to the provider's own body; `index` counts proxy requests from
  // 0 in order of arrival.
  core::Json proxied_body(std::size_t index) const {
    return core::parse_json(server.requests_to(kProxy).at(index).body).at("body");
  }

  // Declared ahead of cloud_url, whose initializer needs the server's address.
  FakeHttpServer server;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", server.base_url().c_str()};
  testing::TempDir home;
};

TEST_F(AiIntentCommandsTest, APlanAsksForLittleJsonAndReturnsTheAnswerWithItsCounts) {
  server.script(kProxy,
                {FakeHttpStep::json(200, R"({"body":{"candidates":[{"content":{"parts":[{"text":"{\"intent\":\"greeting\"}"}]},)"
                                         R"("finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":50,"candidatesTokenCount":9}}})"),
                 FakeHttpStep::json(200, R"({"body":{"choices":[{"message":{"content":"{}"}}]}})")});
  QuorvelProcess app(home.path());

  // The raw output line is compared, so the call id, the field order and the escaping of the
  // model's JSON are pinned too. The content stays a string and is not unpacked into an object.
  EXPECT_EQ(app.call_line("ai_plan_intent", R"({"request":{"provider":"gemini","model":"gemini-x","text":" hola ",)"
                                            R"("history":["a","b"],"priorLabel":"read","language":" EN "}})"),
            R"({"id":1,"ok":{"content":"{\"intent\":\"greeting\"}","inputTokens":50,"outputTokens":9}})");
  const core::Json gemini = proxied_body(0);
  // The language " EN " is trimmed and matched without regard to case, giving the English prompt.
  EXPECT_EQ(gemini.at("systemInstruction").at("parts").at(0).at("text"), ai::intent_plan_prompt("English"));
  // Each history entry becomes its own "Earlier user" line in the given order, and " hola " is
  // trimmed to "hola".
  EXPECT_EQ(gemini.at("contents").at(0).at("parts").at(0).at("text"),
            "Prior turn intent: read\nEarlier user: a\nEarlier user: b\nCurrent request: hola\n\n"
            "Classify IntentPlan for the current request.");
  EXPECT_EQ(gemini.at("generationConfig").at("maxOutputTokens"), 1536);
  EXPECT_EQ(gemini.at("generationConfig").at("responseMimeType"), "application/json");

  // This is the process's second call, hence id 2. The answer has no usage block, so the count
  // fields are left out and not sent as zero.
  EXPECT_EQ(app.call_line("ai_plan_intent", R"({"request":{"provider":"openai","model":"gpt-4o","text":"hola"}})"),
            R"({"id":2,"ok":{"content":"{}"}})");
  const core::Json openai = proxied_body(1);
  // The request names no language, and the prompt falls back to Spanish.
  EXPECT_EQ(openai.at("messages").at(0).at("content"), ai::intent_plan_prompt("Spanish"));
  // Without a prior label or history, their lines vanish entirely and the current request comes
  // first.
  EXPECT_EQ(openai.at("messages").at(1).at("content"),
            "Current request: hola\n\nClassify IntentPlan for the current request.");
  EXPECT_EQ(openai.at("response_format").dump(), R"({"type":"json_object"})");
  // The OpenAI limit is 1024 tokens, against 1536 for the Gemini plan above.
  EXPECT_EQ(openai.at("max_tokens"), 1024);
}

TEST_F(AiIntentCommandsTest, AClassificationReturnsTheAnswerVerbatimAsOneString) {
  server.script(kProxy, {FakeHttpStep::json(200, R"({"body":{"choices":[{"message":{"content":" Analyze\n"}}]}})")});
  QuorvelProcess app(home.path());
  // The leading space and the trailing newline must survive; any trimming or matching of the label
  // is left to the caller.
  EXPECT_EQ(app.ok("ai_classify_intent", R"({"request":{"provider":"openai","model":"gpt-4o","text":"why?"}})"),
            " Analyze\n");
  const core::Json body = proxied_body(0);
  EXPECT_EQ(body.at("messages").at(0).at("content"), std::string(ai::kIntentRouterPrompt));
  EXPECT_EQ(body.at("messages").at(1).at("content"), "Current request: why?");
  EXPECT_FALSE(body.contains("tools"));
  // Unlike a plan, a classification asks for plain text, so no JSON response format is set.
  EXPECT_FALSE(body.contains("response_format"));
}

TEST_F(AiIntentCommandsTest, FailuresKeepTheCommonErrorPrefix) {
  // The first answer is shaped for OpenAI and the second for Gemini, matching the order of the two
  // calls below.
  server.script(kProxy, {FakeHttpStep::json(200, R"({"body":{"choices":[]}})"),
                         FakeHttpStep::json(200, R"({"body":{"candidates":[]}})")});
  QuorvelProcess app(home.path());
  EXPECT_EQ(app.err("ai_classify_intent", R"({"request":{"provider":"openai","model":"gpt-4o","text":"x"}})"),
            "Query error: OpenAI API returned no choices");
  EXPECT_EQ(app.err("ai_plan_intent", R"({"request":{"provider":"gemini","model":"gemini-x","text":"x"}})"),
            "Query error: There was a problem with the model. Please try again. [model=gemini-x]");
  EXPECT_EQ(server.requests_to(kProxy).size(), 2u) << "the structured Gemini call makes one attempt";

  EXPECT_EQ(app.err("ai_classify_intent", R"({"request":{"provider":"Gemini","model":"m","text":"x"}})"),
            "Unknown AI provider: Gemini");
  EXPECT_EQ(app.err("ai_plan_intent", R"({"request":{"provider":"openai","text":"x"}})"),
            "invalid args `request` for command `ai_plan_intent`: missing field `model`");
  // The count is still 2: an unknown provider and a missing field are both refused before a
  // request is made.
  EXPECT_EQ(server.requests_to(kProxy).size(), 2u);
}

}  // namespace ai_intent_commands_test
}  // namespace quorvel

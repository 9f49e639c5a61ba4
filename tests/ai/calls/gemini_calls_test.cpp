/*
 * Drives the Gemini structured and chat calls against a scripted HTTP server, checking both the
 * reply handed back and the JSON bodies sent. The fixture joins server, vault, PII session and
 * context cache into one call context that lasts for a single test. Each test scripts replies per
 * path first, then calls, then reads the recorded requests back by index, so the order of the
 * scripted replies has to match the order in which requests go out.
 */
#include "ai/calls/gemini_calls.hpp"

#include <gtest/gtest.h>

#include "ai/gemini/gemini_cache_table.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "pii/pii_session.hpp"
#include "support/cloud_vault.hpp"

namespace quorvel::ai {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;

// The context's base URL already ends in /v1beta, so this full path is what the server records
// once the model name has been reduced to gemini-x.
constexpr const char* kGenerate = "/v1beta/models/gemini-x:generateContent";
constexpr const char* kCaches = "/v1beta/cachedContents";
// A 200 reply that finishes normally but has no parts, so the failure it causes comes from the
// missing text and not from the HTTP status.
constexpr const char* kEmpty = R"({"candidates":[{"content":{"role":"model","parts":[]},"finishReason":"STOP"}]})";
constexpr const char* kHello = R"({"candidates":[{"content":{"parts":[{"text":"Hello"}]},"finishReason":"STOP"}]})";

class GeminiCallsTest : public ::testing::Test {
 protected:
  GeminiCallsTest() { cloud.sign_in("acc", "ref"); }

  // The index counts generate requests alone; cache creations go to another path and do not shift
  // it. With too few requests, at() throws instead of reading past the end.
  core::Json sent(std::size_t index) const { return core::parse_json(server.requests_to(kGenerate).at(index).body); }

  FakeHttpServer server;
  testing::CloudVault cloud;
  pii::GuardedPiiSession guarded;
  // Declared after the server, vault and PII session because its initialisers take their addresses
  // and ask the server for its URL; members are built in declaration order. The cache starts empty
  // for each test.
  ModelCallContext context{.vault = &cloud.vault,
                           .pii = &guarded,
                           .gemini_base = server.base_url() + "/v1beta",
                           .gemini_cache = std::make_shared<GeminiContextCache>()};
  const ApiKeyCredential key{"k-1"};
  const std::vector<AiMessage> messages{AiMessage{.role = "user", .content = "Plan it"}};
};

TEST_F(GeminiCallsTest, AStructuredCallMakesOneAttemptEvenWhenTheAnswerIsEmpty) {
  // The second reply would succeed, so a retry would reach ADD_FAILURE instead of going unnoticed.
  server.script(kGenerate, {FakeHttpStep::json(200, kEmpty), FakeHttpStep::json(200, kHello)});
  try {
    // The padded, prefixed model name must come out as plain gemini-x, both in the request path
    // and in the error text.
    gemini_structured_call(context, key, " models/gemini-x ", "Plan.", messages,
                           GeminiGenerationOptions{.max_output_tokens = 1536, .json_response = true});
    ADD_FAILURE() << "an empty answer must fail the one attempt";
  } catch (const core::AppError& error) {
    EXPECT_EQ(core::app_error_to_string(error),
              "Query error: There was a problem with the model. Please try again. [model=gemini-x]");
  }
  ASSERT_EQ(server.requests_to(kGenerate).size(), 1u);
  const core::Json body = sent(0);
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(body.contains("toolConfig"));
  EXPECT_EQ(body.at("generationConfig").at("maxOutputTokens"), 1536);
  EXPECT_EQ(body.at("generationConfig").at("responseMimeType"), "application/json");
}

TEST_F(GeminiCallsTest, AFailingCachedRequestFallsBackToThePlainOneAndForgetsTheCache) {
  const std::string system_prompt(5000, 's');
  server.script(kCaches, {FakeHttpStep::json(200, R"({"name":"cachedContents/c1"})"),
                          FakeHttpStep::json(200, R"({"name":"cachedContents/c2"})")});
  // Consumed in order: 400 for the request that names the cache, 200 for the plain fallback, 200
  // for the second chat call.
  server.script(kGenerate, {FakeHttpStep::json(400, R"({"error":"cache gone"})"), FakeHttpStep::json(200, kHello),
                            FakeHttpStep::json(200, kHello)});

  EXPECT_EQ(gemini_chat_call(context, key, "gemini-x", system_prompt, messages, {}, "none", {}).content, "Hello");
  ASSERT_EQ(server.requests_to(kGenerate).size(), 2u);
  // A request that names a cache leaves the system prompt out, so the fallback has to put the
  // whole prompt back, or the model would answer without its instructions.
  EXPECT_EQ(sent(0).at("cachedContent"), "cachedContents/c1");
  EXPECT_FALSE(sent(0).contains("systemInstruction"));
  EXPECT_FALSE(sent(1).contains("cachedContent"));
  EXPECT_EQ(sent(1).at("systemInstruction").at("parts").at(0).at("text"), system_prompt);

  // The forgotten entry is not handed out again: the next call makes a new cache.
  EXPECT_EQ(gemini_chat_call(context, key, "gemini-x", system_prompt, messages, {}, "none", {}).content, "Hello");
  EXPECT_EQ(server.requests_to(kCaches).size(), 2u);
  EXPECT_EQ(sent(2).at("cachedContent"), "cachedContents/c2");
}

TEST_F(GeminiCallsTest, AChatCallSendsTheCallersToolsAndRestoresPlaceholders) {
  const std::string email =
      *pii::assign_pii_placeholder(*pii::lock_pii_session(guarded), pii::PiiKind::kEmail, "ana@x.com");
  server.script(kGenerate,
                {FakeHttpStep::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Mail )" + email + R"("}]}}]})")});
  const std::vector<AiToolDefinition> tools{{"run_sql", "Runs SQL", core::RawJson{R"({"type":"object"})"}}};
  // The prompt has the same 5000 characters that led to a cache request in the previous test, so
  // its length cannot be why none is made here.
  const AiChatReply reply =
      gemini_chat_call(context, key, "models/gemini-x", std::string(5000, 's'), messages, tools, "auto", {});
  EXPECT_EQ(reply.content, "Mail ana@x.com");
  // With tools the request never qualifies for the cache.
  EXPECT_TRUE(server.requests_to(kCaches).empty());
  EXPECT_EQ(sent(0).at("tools").at(0).at("functionDeclarations").at(0).at("name"), "run_sql");
}

}  // namespace
}  // namespace quorvel::ai

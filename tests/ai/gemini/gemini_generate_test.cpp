/*
 * Checks the Gemini generate call from request to reply or error, with a local fake server in
 * place of the service. A test scripts the answers for a path, runs the call, then compares the
 * reply or error text and what the server received. Steps are handed out in order, so a spare
 * answer behind the expected last one would turn an unwanted repeat into another outcome and a
 * higher request count. The last two tests need no server: they cover the text added before a
 * repeat and the rule for which empty answers may be repeated.
 */
#include "ai/gemini/gemini_generate.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "pii/pii_session.hpp"
#include "support/cloud_vault.hpp"

namespace quorvel::ai {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace gemini_generate_test {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using namespace std::chrono_literals;

// Must equal the path formed from the fixture's base, which ends in /v1beta, and the model name
// the tests pass; under another path the scripted steps would not be reached.
constexpr const char* kPath = "/v1beta/models/gemini-x:generateContent";
// A normal STOP without parts counts as empty and may be asked for again. kHello has text but no
// finishReason and is still taken as an answer.
constexpr const char* kEmpty = R"({"candidates":[{"content":{"role":"model","parts":[]},"finishReason":"STOP"}]})";
constexpr const char* kHello = R"({"candidates":[{"content":{"parts":[{"text":"Hello"}]}}]})";

// Turns a thrown AppError into its text so that tests can compare it. Another exception type
// passes through and fails the test, and a run without an error gives a text that no expected
// error equals.
std::string error_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::AppError& error) {
    return core::app_error_to_string(error);
  }
  return "(no error)";
}

class GeminiGenerateTest : public ::testing::Test {
 protected:
  GeminiGenerateTest() { cloud.sign_in("acc", "ref"); }

  GeminiRequest request(std::vector<AiToolDefinition> tools = {}) const {
    return build_gemini_request("gemini-x", "You are Quorvel AI.", {AiMessage{.role = "user", .content = "hi"}},
                                tools, "auto", {});
  }
  // Takes the direct route with an API key. Three attempts leave room for both nudges.
  AiChatReply generate(const GeminiRequest& sent, unsigned attempts = 3) {
    return gemini_generate(context, "gemini-x", ApiKeyCredential{"k-123"}, sent, attempts);
  }

  FakeHttpServer server;
  testing::CloudVault cloud;
  pii::GuardedPiiSession guarded;
  // Declared last because its initializers take the addresses of the vault and the session and ask
  // the server for its address, and members are built in declaration order.
  ModelCallContext context{.vault = &cloud.vault, .pii = &guarded, .gemini_base = server.base_url() + "/v1beta"};
};

// One answer packs the reading rules together. The thought part goes to the summary, the blank
// part is dropped and the other two texts are joined by a newline, and the second candidate is
// ignored. For run_query the signature beside the call, part-sig, wins over call-sig inside it;
// for describe the empty signature is left out and the missing args become {}.
TEST_F(GeminiGenerateTest, ADirectCallSendsTheGoldenBodyAndReadsTheWholeAnswer) {
  server.script(kPath, {FakeHttpStep::json(200, R"({"candidates":[{"content":{"role":"model","parts":[)"
                                                R"({"text":"Let me think","thought":true},)"
                                                R"({"text":"First"},{"text":"  "},{"text":"Second"},)"
                                                R"({"functionCall":{"name":"run_query","args":{"sql":"SELECT 1"},"thought_signature":"call-sig"},"thoughtSignature":"part-sig"},)"
                                                R"({"functionCall":{"name":"describe","thought_signature":""}}]},)"
                                                R"("finishReason":"MAX_TOKENS"},{"content":{"parts":[{"text":"other"}]}}],)"
                                                R"("usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":4294967295,"thoughtsTokenCount":7}})")});
  AiChatReply reply = generate(request());

  const auto sent = server.requests_to(kPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("x-goog-api-key"), "k-123");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("accept"), "*/*");  // the HTTP client's own default, none of ours
  // Compared as text, so the key order counts too. The temperature is 0.2 held as a float and
  // written as a double, which gives the long tail of digits.
  EXPECT_EQ(sent[0].body, R"({"systemInstruction":{"parts":[{"text":"You are Quorvel AI."}]},)"
                          R"("contents":[{"role":"user","parts":[{"text":"hi"}]}],)"
                          R"("generationConfig":{"temperature":0.20000000298023224}})");

  ASSERT_TRUE(reply.tool_calls.has_value());
  ASSERT_EQ(reply.tool_calls->size(), 2u);
  // The ids differ from run to run. Their shape is checked, call_ plus 32 more characters making
  // 37, and then a fixed id goes in so that the whole reply can be compared as one text.
  for (AiToolCall& call : *reply.tool_calls) {
    EXPECT_TRUE(call.id.starts_with("call_"));
    EXPECT_EQ(call.id.size(), 37u);
    call.id = "id";
  }
  // The largest 32-bit output count stays as it is although 7 thought tokens come with it; a sum
  // that wrapped would show 6.
  EXPECT_EQ(write_ai_chat_reply_json(reply),
            R"({"content":"First\nSecond","toolCalls":[)"
            R"({"id":"id","name":"run_query","arguments":"{\"sql\":\"SELECT 1\"}","thoughtSignature":"part-sig"},)"
            R"({"id":"id","name":"describe","arguments":"{}"}],)"
            R"("inputTokens":10,"outputTokens":4294967295,"thoughtSummary":"Let me think",)"
            R"("finishReason":"MAX_TOKENS","completion":"complete"})");
}

// Both kinds of empty answer are used: a STOP without parts and an object without candidates. The
// second request keeps the tools and adds the first nudge; the third adds the later nudge and
// drops the tools together with toolConfig, so the model is left with text as its way to answer.
TEST_F(GeminiGenerateTest, EmptyAnswersAreAskedForAgainWithNudgesAndWithoutTools) {
  server.script(kPath, {FakeHttpStep::json(200, kEmpty), FakeHttpStep::json(200, "{}"), FakeHttpStep::json(200, kHello)});
  const AiChatReply reply =
      generate(request({AiToolDefinition{"run_query", "Runs SQL", core::RawJson{R"({"type":"object"})"}}}));
  EXPECT_EQ(reply.content, "Hello");

  const auto sent = server.requests_to(kPath);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].body.find("\"tools\""), std::string::npos);
  EXPECT_EQ(sent[0].body.find("[App]"), std::string::npos);
  EXPECT_NE(sent[1].body.find(R"({"text":"hi"},{"text":")" + std::string(kFirstEmptyReplyNudge) + "\"}"),
            std::string::npos);
  EXPECT_NE(sent[1].body.find("\"toolConfig\""), std::string::npos);
  // The later nudge directly follows the user's own text, so it replaces the first nudge and does
  // not pile up behind it.
  EXPECT_NE(sent[2].body.find(R"({"text":"hi"},{"text":")" + std::string(kLaterEmptyReplyNudge) + "\"}"),
            std::string::npos);
  EXPECT_EQ(sent[2].body.find("\"tools\""), std::string::npos);
  EXPECT_EQ(sent[2].body.find("\"toolConfig\""), std::string::npos);
  // The pause doubles from 350 to 700 ms. Just the lower bounds are checked, because a busy
  // machine can stretch a pause but not shorten it.
  EXPECT_GE(sent[1].received - sent[0].received, 350ms);
  EXPECT_GE(sent[2].received - sent[1].received, 700ms);
}

// Blocks, HTTP errors and unreadable bodies throw, while an answer made of thoughts alone is a
// complete reply with empty content. Text that ends in SAFETY is returned too, marked failed. The
// 429 and 500 steps carry a readable Hello, which shows that the status decides before the body
// does.
TEST_F(GeminiGenerateTest, AnswersThatMayNotBeRepeatedEndTheCallAtOnce) {
  const std::string problem = "Query error: There was a problem with the model. Please try again. [model=gemini-x]";
  struct Case {
    FakeHttpStep step;
    std::string outcome;
  };
  for (const Case& c : std::initializer_list<Case>{
           {FakeHttpStep::json(200, R"({"promptFeedback":{"blockReason":"SAFETY"}})"), problem},
           {FakeHttpStep::json(200, R"({"candidates":[{"finishReason":"SAFETY"}]})"), problem},
           {FakeHttpStep::json(429, kHello), problem},
           {FakeHttpStep::json(500, kHello), problem},
           {FakeHttpStep::json(200, R"({"candidates":[{"content":{"parts":null}}]})"), problem},
           {FakeHttpStep::json(200, "not json"), problem},
           {FakeHttpStep::json(200, R"({"candidates":[{"content":{"parts":[{"text":"a","thought":true},{"text":"b","thought":true}]},"finishReason":"STOP"}]})"),
            R"({"content":"","thoughtSummary":"ab","finishReason":"STOP","completion":"complete"})"},
           {FakeHttpStep::json(200, R"({"candidates":[{"content":{"parts":[{"text":"no"}]},"finishReason":"SAFETY"}]})"),
            R"({"content":"no","finishReason":"SAFETY","completion":"failed"})"},
       }) {
    // A server for each case keeps leftover steps and request counts of one case out of the next.
    FakeHttpServer own;
    own.script(kPath, {c.step, FakeHttpStep::json(200, kHello)});
    context.gemini_base = own.base_url() + "/v1beta";
    std::string outcome;
    // The assignment is reached only when nothing is thrown, so an empty outcome means that the
    // error text is the result to compare.
    const std::string error = error_text([&] { outcome = write_ai_chat_reply_json(generate(request())); });
    if (outcome.empty()) outcome = error;
    SCOPED_TRACE(c.outcome);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(own.requests_to(kPath).size(), 1u);
  }
}

// Zero attempts are passed, yet one request goes out: the count has a floor of one. The empty
// answer then ends in the general model error, and the scripted Hello stays unused.
TEST_F(GeminiGenerateTest, OneAttemptGivesUpOnTheFirstEmptyAnswer) {
  server.script(kPath, {FakeHttpStep::json(200, kEmpty), FakeHttpStep::json(200, kHello)});
  EXPECT_EQ(error_text([&] { generate(request(), 0); }),
            "Query error: There was a problem with the model. Please try again. [model=gemini-x]");
  EXPECT_EQ(server.requests_to(kPath).size(), 1u);
}

// The caller's cancel ends the pause before the next attempt, and none
// follows it.
TEST_F(GeminiGenerateTest, ACancelEndsThePauseBetweenAttemptsAndStartsNoOther) {
  server.script(kPath, {FakeHttpStep::json(200, kEmpty), FakeHttpStep::json(200, kHello)});
  // The call runs on its own thread because this one has to cancel it. If an assertion leaves the
  // test early, the future's destructor waits for the call, so the thread does not outlive the
  // fixture it uses.
  std::future<std::string> outcome = std::async(std::launch::async, [&] { return error_text([&] { generate(request()); }); });
  // Without this wait the cancel could come before the call has sent anything, and the count of
  // one request below would not hold.
  ASSERT_TRUE(server.await_requests(kPath, 1, 10s));
  context.cancel.cancel();
  EXPECT_EQ(outcome.get(), "Query error: AI_CANCELLED");
  EXPECT_EQ(server.requests_to(kPath).size(), 1u);
}

TEST_F(GeminiGenerateTest, ThroughTheProxyTheBodyLeavesMaskedInTheEnvelope) {
  register_connection_privacy(guarded, "c1", pii::PrivacySettings{.mask_pii = true});
  server.script("/ai/proxy", {FakeHttpStep::json(200, R"({"body":)" + std::string(kHello) + "}")});
  const GeminiRequest sent = build_gemini_request("gemini-x", "", {AiMessage{.role = "user", .content = "mail bo@x.io"}},
                                                  {}, "auto", {});
  const AiChatReply reply = gemini_generate(
      context, "gemini-x", CloudCredential{server.base_url(), "acc", "ai_assistant", "fast"}, sent, 3);
  EXPECT_EQ(reply.content, "Hello");
  const auto proxied = server.requests_to("/ai/proxy");
  ASSERT_EQ(proxied.size(), 1u);
  // The vault and the credential both hold acc, so this shows the bearer form but not which of the
  // two supplied the token.
  EXPECT_EQ(proxied[0].header("authorization"), "Bearer acc");
  const core::Json envelope = core::parse_json(proxied[0].body);
  EXPECT_EQ(envelope["provider"], "gemini");
  EXPECT_EQ(envelope["model"], "gemini-x");
  EXPECT_EQ(envelope["body"].dump(),
            R"({"contents":[{"role":"user","parts":[{"text":"mail email_1"}]}],"generationConfig":{"temperature":0.20000000298023224}})");
}

// The refusal is an error of the connection kind that names the full URL but not the key.
TEST_F(GeminiGenerateTest, AKeyIsNeverSentOverPlainHttpToARemoteHost) {
  context.gemini_base = "http://gemini.example.com/v1beta";
  EXPECT_EQ(error_text([&] { generate(request()); }),
            "Connection error: refused to send an API key over an unencrypted connection to "
            "http://gemini.example.com/v1beta/models/gemini-x:generateContent");
}

// The byte FF cannot occur in UTF-8, so the body cannot be written as JSON. Building the request
// still succeeds; the failure comes when the call writes it, before anything reaches the server.
TEST_F(GeminiGenerateTest, ARequestThatCannotBeWrittenIsAQueryErrorAndNothingIsSent) {
  const GeminiRequest broken = build_gemini_request("gemini-x", "", {AiMessage{.role = "user", .content = "bad \xFF"}},
                                                    {}, "auto", {});
  EXPECT_TRUE(error_text([&] { generate(broken); }).starts_with("Query error: "));
  EXPECT_TRUE(server.requests().empty());
}

// A call Gemini may have received (and billed) is never sent again: a
// time-out is named at once, with the one request it made.
TEST_F(GeminiGenerateTest, ASlowAnswerIsNamedWithoutSendingTheCallAgain) {
  // The response head is held back for 2 s against a limit of 150 ms, so the time-out is certain.
  // The lower-level send is called directly because it takes the client, and with it the limit, as
  // an argument.
  const net::HttpClient impatient(net::HttpClientSettings{.total_timeout = 150ms});
  const std::string url = server.base_url() + kPath;
  server.script(kPath, {FakeHttpStep{.head_delay = 2s}, FakeHttpStep::json(200, kHello)});
  const std::string text = error_text([&] { gemini_http_send(guarded, "k", url, impatient, request(), true); });
  // The detail between the parentheses is not pinned down, so the start and the end of the message
  // are checked apart.
  EXPECT_TRUE(text.starts_with("Connection error: Request timed out reaching Google Gemini. Check VPN/firewall and retry. ("))
      << text;
  EXPECT_TRUE(text.ends_with(")"));
  const auto sent = server.requests_to(kPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("accept"), "text/event-stream");
}

// New text joins the last content when its role is user or absent; otherwise it starts a user
// content of its own. The role is compared with its case, so User does not match and a second
// content follows.
TEST(GeminiNudges, UserTextJoinsTheLastUserContentOrStartsOne) {
  // Writes a request as role and part count, for example "model:1 user:1 " for two contents with
  // one part each; a missing role shows as a dash.
  const auto roles_and_sizes = [](const GeminiRequest& request) {
    std::string out;
    for (const GeminiContent& content : request.contents) {
      out += content.role.value_or("-") + ":" + std::to_string(content.parts.size()) + " ";
    }
    return out;
  };
  struct Case {
    std::vector<GeminiContent> contents;
    std::string after;
  };
  const GeminiPart text{.text = "t"};
  for (const Case& c : std::initializer_list<Case>{
           {{}, "user:1 "},
           {{{.role = "model", .parts = {text}}}, "model:1 user:1 "},
           {{{.role = "user", .parts = {text, text}}}, "user:3 "},
           {{{.role = std::nullopt, .parts = {text}}}, "-:2 "},
           {{{.role = "User", .parts = {text}}}, "User:1 user:1 "},
       }) {
    SCOPED_TRACE(c.after);
    const GeminiRequest before{.contents = c.contents};
    EXPECT_EQ(roles_and_sizes(append_user_text(before, "nudge")), c.after);
    // The nudged request is a new value. The one passed in must keep its contents, or nudges would
    // add up over repeated attempts.
    EXPECT_EQ(before.contents.size(), c.contents.size());
  }
  const GeminiRequest twice = append_user_text(append_user_text(GeminiRequest{}, "a"), "b");
  EXPECT_EQ(twice.contents.size(), 1u);
  EXPECT_EQ(twice.contents[0].parts.size(), 2u);
}

// An answer may be repeated when its finish reason is missing, empty, OTHER or unspecified and the
// prompt was not blocked. An empty block reason counts as no block. OTHER is repeatable as a
// finish reason but not as a block reason, and lower-case stop is not taken for STOP.
TEST(GeminiEmptyAnswers, OnlyUnblockedStopsAndUnspecifiedEndingsAreRepeated) {
  struct Case {
    std::string answer;
    bool retryable;
  };
  for (const Case& c : std::initializer_list<Case>{{"{}", true},
                                                  {R"({"candidates":[]})", true},
                                                  {R"({"candidates":[{}]})", true},
                                                  {R"({"candidates":[{"finishReason":""}]})", true},
                                                  {R"({"candidates":[{"finishReason":"OTHER"}]})", true},
                                                  {R"({"candidates":[{"finishReason":"FINISH_REASON_UNSPECIFIED"}]})", true},
                                                  {R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})", false},
                                                  {R"({"candidates":[{"finishReason":"stop"}]})", false},
                                                  {R"({"promptFeedback":{"blockReason":""}})", true},
                                                  {R"({"promptFeedback":{"blockReason":"OTHER"}})", false}}) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(is_retryable_empty_response(read_generate_response(c.answer)), c.retryable);
  }
}

}  // namespace gemini_generate_test
}  // namespace quorvel::ai

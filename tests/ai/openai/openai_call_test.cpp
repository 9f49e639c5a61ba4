/*
 * Exercises the one-shot chat call from request to reply, with a scripted HTTP server standing in
 * for the provider or the cloud proxy. The fixture joins that server, a signed-in vault and a
 * privacy session in one ModelCallContext, which the calls read when they run. A test scripts
 * answers for a path, makes the call, then inspects what the server recorded. Replies and errors
 * are both turned into text, so one string comparison covers either. The table of answer texts
 * skips the network and goes straight through the reader and the reply conversion.
 */
#include "ai/openai/openai_call.hpp"

#include <gtest/gtest.h>

#include "ai/openai/openai_response.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "pii/pii_session.hpp"
#include "support/cloud_vault.hpp"
#include "support/loopback_socket.hpp"

namespace quorvel::ai {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace openai_call_test {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using namespace std::chrono_literals;

// Scripts and recorded requests are looked up by this path, so a call that built a different path
// would find no scripted answer and leave no request here.
constexpr const char* kPath = "/v1/chat/completions";

// Folds both ways a call can end into one string. A reply becomes its JSON and an AppError becomes
// its text with the kind in front, such as "Query error: ". Another exception type is not caught
// and fails the test through gtest.
std::string outcome_of(const std::function<AiChatReply()>& call) {
  try {
    return write_ai_chat_reply_json(call());
  } catch (const core::AppError& error) {
    return core::app_error_to_string(error);
  }
}

class OpenAiCallTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the sign-in is repeated before each body. The
  // proxy test presents the same "acc" in its credential.
  OpenAiCallTest() { cloud.sign_in("acc", "ref"); }

  // The empty system prompt still goes out as a system message with empty content, so the user
  // message sits at index 1. The limit of 100 becomes max_tokens in the golden body.
  OpenAiChatRequest request(bool stream = false) const {
    return build_openai_chat_request("gpt-4o", "",
                                     {AiMessage{.role = "user", .content = "Count rows"}}, {}, "auto", stream, 100,
                                     std::nullopt);
  }
  // Reads the context at the time of the call, so a test can point openai_base at another server
  // first and then call this.
  AiChatReply direct() { return openai_chat_once(context, ApiKeyCredential{"sk-test-key"}, "gpt-4o", request()); }

  // The order of these members matters: the context's initializer takes the addresses of the vault
  // and the session and asks the server for its URL, so it has to come last. Destruction runs in
  // reverse, and the context goes before what it points to.
  FakeHttpServer server;
  testing::CloudVault cloud;
  pii::GuardedPiiSession guarded;
  // With the slash added here the base ends in "/", yet requests must still arrive under exactly
  // kPath. The error-status test uses a base without it, so both forms are covered.
  ModelCallContext context{.vault = &cloud.vault, .pii = &guarded, .openai_base = server.base_url() + "/"};
};

TEST_F(OpenAiCallTest, ADirectCallSendsTheGoldenBodyWithTheKeyAsBearer) {
  server.script(kPath, {FakeHttpStep::json(200, R"({"choices":[{"message":{"content":"42"},"finish_reason":"stop"}]})")});
  EXPECT_EQ(outcome_of([&] { return direct(); }), R"({"content":"42","finishReason":"stop","completion":"complete"})");
  const auto sent = server.requests_to(kPath);
  // Asserts rather than expects, because the lines below index sent[0] and would read past the end
  // of an empty vector.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-test-key");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("accept"), "*/*");  // the HTTP client's own default, none of ours
  // The temperature is 0.2 held as a float and widened to double, which prints as
  // 0.20000000298023224; storing it as a double would change this text. The body is compared as
  // raw text, so key order counts too, and so does the absence of any stream or tool keys.
  EXPECT_EQ(sent[0].body, R"({"model":"gpt-4o","messages":[{"role":"system","content":""},)"
                          R"({"role":"user","content":"Count rows"}],"temperature":0.20000000298023224,"max_tokens":100,)"
                          R"("prompt_cache_key":"quorvel-73c79f8607c511fe"})");
}

TEST_F(OpenAiCallTest, AnswersBecomeRepliesOrTheirErrors) {
  struct Case {
    std::string answer;
    std::string outcome;
  };
  // Only the first choice is read: the row with "a" and "b" answers "a". Blank content is an error
  // unless a tool call comes with it, and then the blanks are kept. A content_filter finish marks
  // the reply failed, while the unknown reason "odd" is passed on and counts as complete. Token
  // counts must fit 32 unsigned bits: 4294967296 is one too many and -1 is below the range.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"choices":[]})", "OpenAI API returned no choices"},
           {R"({"usage":null})", "missing field `choices`"},
           {R"({"choices":[{"message":{"content":null}}]})", "OpenAI API returned an empty response"},
           {R"({"choices":[{"message":{"content":"  ","tool_calls":[]}}]})", "OpenAI API returned an empty response"},
           {R"({"choices":[{"message":{"content":"  ","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}}]}}]})",
            R"({"content":"  ","toolCalls":[{"id":"c1","name":"f","arguments":"{\"a\":1}"}],"completion":"complete"})"},
           {R"({"choices":[{"message":{"content":"a"},"finish_reason":"content_filter"},{"message":{"content":"b"}}],)"
            R"("usage":{"prompt_tokens":3,"completion_tokens":4}})",
            R"({"content":"a","inputTokens":3,"outputTokens":4,"finishReason":"content_filter","completion":"failed"})"},
           {R"({"choices":[{"message":{"content":"a"},"finish_reason":"odd"}],"usage":{"prompt_tokens":3,"completion_tokens":4,"prompt_tokens_details":{"cached_tokens":2}}})",
            R"({"content":"a","inputTokens":3,"outputTokens":4,"cachedInputTokens":2,"finishReason":"odd","completion":"complete"})"},
           {R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":4294967296,"completion_tokens":1}})", "(unreadable)"},
           {R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":-1,"completion_tokens":1}})", "(unreadable)"},
           {R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"f"}}]}}]})", "missing field `arguments`"},
       }) {
    SCOPED_TRACE(c.answer);
    std::string outcome;
    try {
      outcome = write_ai_chat_reply_json(openai_reply_from_response(read_openai_chat_response(c.answer)));
    } catch (const core::AppError& error) {
      outcome = error.text();
    } catch (const core::JsonReadError& error) {
      // For the out-of-range counts any JsonReadError is accepted, whatever its wording; the other
      // rows need the exact message. An AppError on such a row still fails, since its text is not
      // the placeholder.
      outcome = c.outcome == "(unreadable)" ? "(unreadable)" : error.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(OpenAiCallTest, AnErrorStatusShowsTheRedactedBodyWithTheStandardReason) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;
  };
  // The 401 row shows that the whole "Bearer sk-test-key" is replaced, not just the key. 599 has
  // no standard reason, and its empty body leaves nothing after the colon. The 500 body is 1 << 20
  // = 1048576 bytes, of which 300 are quoted, followed by an ellipsis and the full size.
  for (const Case& c : std::initializer_list<Case>{
           {401, "bad Bearer sk-test-key here", "Query error: OpenAI API error (401 Unauthorized): bad [REDACTED] here"},
           {429, "slow", "Query error: OpenAI API error (429 Too Many Requests): slow"},
           {599, "", "Query error: OpenAI API error (599 <unknown status code>): "},
           // A huge body is quoted in part.
           {500, std::string(1 << 20, 'y'),
            "Query error: OpenAI API error (500 Internal Server Error): " + std::string(300, 'y') +
                "\u2026 (1048576 bytes)"},
       }) {
    FakeHttpServer own;
    // The second step would answer a repeated request with 200. Together with the count of one
    // below, it shows that none of these statuses, 429 and 500 included, leads to another attempt.
    // A server per row lets that count start at zero.
    own.script(kPath, {FakeHttpStep{.status = c.status, .chunks = {{.bytes = c.body}}}, FakeHttpStep::json(200, "{}")});
    context.openai_base = own.base_url();
    EXPECT_EQ(outcome_of([&] { return direct(); }), c.outcome);
    EXPECT_EQ(own.requests_to(kPath).size(), 1u);
  }
}

TEST_F(OpenAiCallTest, ThroughTheProxyTheReadersOwnMessageIsTheError) {
  register_connection_privacy(guarded, "c1", pii::PrivacySettings{.mask_pii = true});
  // The proxy wraps the provider's answer in "body". The second answer has a choice without a
  // message, which has to surface as the reader's own message.
  server.script("/ai/proxy", {FakeHttpStep::json(200, R"({"body":{"choices":[{"message":{"content":"hi email_1"}}]}})"),
                              FakeHttpStep::json(200, R"({"body":{"choices":[{}]}})")});
  const CloudCredential credential{server.base_url(), "acc", "ai_assistant", "fast"};
  // Built with the plain address and without the session, so the masking seen in the envelope
  // below happens inside openai_chat_once. The reply keeps "email_1" as it came; this call does
  // not put the address back.
  const OpenAiChatRequest sent = build_openai_chat_request("gpt-4o", "", {AiMessage{.role = "user", .content = "to bo@x.io"}},
                                                           {}, "auto", false, std::nullopt, std::nullopt);
  EXPECT_EQ(outcome_of([&] { return openai_chat_once(context, credential, "proxy-model", sent); }),
            R"({"content":"hi email_1","completion":"complete"})");
  EXPECT_EQ(outcome_of([&] { return openai_chat_once(context, credential, "proxy-model", sent); }),
            "Query error: missing field `message`");
  const auto proxied = server.requests_to("/ai/proxy");
  ASSERT_EQ(proxied.size(), 2u);
  const core::Json envelope = core::parse_json(proxied[0].body);
  EXPECT_EQ(envelope["provider"], "openai");
  // The envelope names the model given to the call, not the "gpt-4o" the request was built with.
  EXPECT_EQ(envelope["model"], "proxy-model");
  EXPECT_EQ(envelope["body"]["messages"][1]["content"], "to email_1");
}

// A call the provider may have received (and billed) is never sent again: a
// time-out is named at once; only a refused connection is tried again.
TEST_F(OpenAiCallTest, OnlyCallsThatNeverReachedTheProviderAreRetried) {
  // The client gives up after 150 ms while the server holds back its response head for 2 s, so the
  // request has already arrived when the time-out strikes. A repeat would get the scripted 200 and
  // show up as a second recorded request.
  const net::HttpClient impatient(net::HttpClientSettings{.total_timeout = 150ms});
  server.script(kPath, {FakeHttpStep{.head_delay = 2s}, FakeHttpStep::json(200, "{}")});
  const std::string timed_out = outcome_of([&] {
    openai_http_send(guarded, server.base_url(), "k", impatient, request(true), true);
    // Reached only if the send does not throw; it satisfies the return type, and its text then
    // fails the prefix check.
    return AiChatReply{};
  });
  EXPECT_TRUE(timed_out.starts_with("Connection error: Request timed out reaching OpenAI. Check VPN/firewall and retry. ("))
      << timed_out;
  const auto sent = server.requests_to(kPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("accept"), "text/event-stream");

  // Only the start of the message is compared, because the detail in the brackets is not fixed
  // here.
  const testing::RefusedLoopbackPort refused;
  context.openai_base = refused.base_url();
  const std::string text = outcome_of([&] { return direct(); });
  EXPECT_TRUE(text.starts_with("Connection error: Could not connect to OpenAI. Check internet, VPN, proxy, or firewall. ("))
      << text;

  // The refusal quotes the full address, base plus path, and carries no bracketed detail, so it
  // can be compared exactly.
  context.openai_base = "http://api.example.com";
  EXPECT_EQ(outcome_of([&] { return direct(); }),
            "Connection error: refused to send an API key over an unencrypted connection to "
            "http://api.example.com/v1/chat/completions");
}

}  // namespace openai_call_test
}  // namespace quorvel::ai

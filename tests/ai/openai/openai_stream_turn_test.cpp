/*
 * Runs whole streaming turns with an API key against a scripted chat endpoint. Small helpers build
 * the event text the server sends back; the turn reads it and ends in a reply or an error, which
 * the fixture turns into one string for comparison. A second test looks at the outgoing side: the
 * system text after its marker is removed, the stream flag and the Accept header.
 */
#include "ai/openai/openai_stream_turn.hpp"

#include <gtest/gtest.h>

#include "ai/openai/openai_request.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::ai {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace openai_stream_turn_test {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;

constexpr const char* kPath = "/v1/chat/completions";

// The blank line is what ends an event in the event-stream format.
std::string data(const std::string& json) { return "data: " + json + "\n\n"; }
// dump() adds the quotes and escapes the text, so content such as " \n " stays valid JSON.
std::string content(const std::string& text) {
  return data(R"({"choices":[{"delta":{"content":)" + core::Json(text).dump() + "}}]}");
}
// The reason is inserted without escaping, so it has to be a plain word.
std::string finish(const std::string& reason) {
  return data(R"({"choices":[{"delta":{},"finish_reason":")" + reason + R"("}]})");
}
// A complete call in one fragment, enough to make a turn with blank content count as an answer.
const std::string kToolCall =
    data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"run_query","arguments":"{}"}}]}}]})");

// The direct path with a provider key against the fake chat endpoint.
class OpenAiStreamTurnTest : public ::testing::Test {
 protected:
  // Returns the reply's JSON or the error text; here an API error comes without a kind such as
  // "Query error: " in front. No tools are offered, yet a tool call in the stream is still
  // reported.
  std::string outcome(const std::string& system_prompt = "You help.") {
    AiChatRequest request{.model = "gpt-4o", .messages = {AiMessage{.role = "user", .content = "Count rows"}},
                          .db_type = "sqlite", .language = "en"};
    try {
      return write_ai_chat_reply_json(openai_stream_turn(context, ApiKeyCredential{"sk-test-key"}, request,
                                                         system_prompt, {}, "none", sink, core::CancelToken()));
    } catch (const core::AppError& error) {
      return ai_error_to_string(error);
    }
  }

  // The server and the session come first because the context and the sink take the URL and the
  // session's address while they are being initialized. No vault is set, as the key is passed in
  // as the credential.
  FakeHttpServer server;
  pii::GuardedPiiSession guarded;
  ModelCallContext context{.pii = &guarded, .openai_base = server.base_url()};
  StreamDeltaSink sink{.session = &guarded, .events = std::make_shared<StreamEventChannel>()};
};

TEST_F(OpenAiStreamTurnTest, StreamsBecomeRepliesOrTheirErrors) {
  struct Case {
    std::string name;
    FakeHttpStep answer;
    std::string outcome;
  };
  // The first row puts the finish reason and the usage after [DONE], and both must still reach the
  // reply; a cached count of 0 is reported, not left out. A content_filter finish without text
  // gives a failed reply, whereas blank text with "stop" is an error unless a tool call came with
  // it. The key in the 401 body must be redacted.
  for (const Case& c : std::vector<Case>{
           {"answer with usage, read past [DONE]",
            FakeHttpStep::event_stream(
                {content("4"), content("2"), data("[DONE]"),
                 data(R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,)"
                      R"("completion_tokens":2,"prompt_tokens_details":{"cached_tokens":0}}})")}),
            R"({"content":"42","inputTokens":9,"outputTokens":2,"cachedInputTokens":0,"finishReason":"stop",)"
            R"("completion":"complete"})"},
           {"refusal without content", FakeHttpStep::event_stream({finish("content_filter")}),
            R"({"content":"","finishReason":"content_filter","completion":"failed"})"},
           {"blank content", FakeHttpStep::event_stream({content(" \n "), finish("stop")}),
            "OpenAI API returned an empty response"},
           {"blank content with a tool call", FakeHttpStep::event_stream({content(" "), kToolCall, finish("tool_calls")}),
            R"({"content":" ","toolCalls":[{"id":"c1","name":"run_query","arguments":"{}"}],)"
            R"("finishReason":"tool_calls","completion":"complete"})"},
           {"unreadable line", FakeHttpStep::event_stream({data("{not json")}),
            "OpenAI stream parse error: "},
           {"error status", FakeHttpStep::json(401, R"({"error":"bad key sk-live-0123456789abcdef"})"),
            R"(OpenAI API error (401 Unauthorized): {"error":"bad key [REDACTED]"})"}}) {
    SCOPED_TRACE(c.name);
    server.script(kPath, {c.answer});
    const std::string got = outcome();
    // An expected text ending in ": " stands for a prefix, because the wording that follows it is
    // not fixed here.
    if (c.outcome.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.outcome)) << got;
    } else {
      EXPECT_EQ(got, c.outcome);
    }
  }
}

TEST_F(OpenAiStreamTurnTest, OnlyTheFirstTurnContextMarkerLeavesTheSystemText) {
  server.script(kPath, {FakeHttpStep::event_stream({content("ok"), finish("stop")})});
  // The first marker goes together with its line break, so "a" and "b" end up on adjacent lines. A
  // second marker stays as ordinary text.
  EXPECT_EQ(openai_system_text("a\n<<quorvel:turn-context>>\nb\n<<quorvel:turn-context>>\nc"),
            "a\nb\n<<quorvel:turn-context>>\nc");
  // The result is ignored; the call is made for the request it leaves on the server.
  outcome("Rules\n<<quorvel:turn-context>>\nSchema");
  const auto sent = server.requests_to(kPath);
  ASSERT_EQ(sent.size(), 1u);
  const core::Json body = core::parse_json(sent[0].body);
  EXPECT_EQ(body["messages"][0]["content"], "Rules\nSchema");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(sent[0].header("accept"), "text/event-stream");
}

}  // namespace openai_stream_turn_test
}  // namespace quorvel::ai

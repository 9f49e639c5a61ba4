/*
 * Checks how the events of a streamed Gemini answer build up text, thoughts, tool calls, usage and
 * errors. The fixture plays the streaming loop: chunks go through the line framer, the lines go to
 * handle_gemini_sse_event, and the handler fills a state and feeds a sink that shows text to the
 * user. The state keeps the placeholders of masked values while the sink shows the real ones, so
 * both sides are compared. Bodies are replayed at each possible cut, because a network chunk may
 * end anywhere.
 */
#include "ai/gemini/gemini_stream_events.hpp"

#include <gtest/gtest.h>

#include "ai/stream/sse_line_framer.hpp"
#include "core/json.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::ai {
namespace {

using namespace std::chrono_literals;

// Everything one read of a stream gives, tool-call ids left out (they are
// fresh random ones).
struct StreamOutcome {
  std::string answer;
  std::string thoughts;
  std::vector<std::string> calls;  // name, arguments and signature
  std::string usage;
  std::optional<std::string> finish;
  std::optional<std::string> block;
  std::optional<GeminiAttemptError> error;
  std::string shown_answer;  // what the delta sink showed, flushed at the end
  std::string shown_thoughts;
  // Compares the whole outcome, so read_at_every_cut notices a difference in any field.
  bool operator==(const StreamOutcome&) const = default;
};

// Lets the test library print an outcome when a comparison fails. Calls appear as a count, so two
// outcomes can print alike and still differ in a call's details.
std::ostream& operator<<(std::ostream& out, const StreamOutcome& o) {
  return out << "answer=" << o.answer << " thoughts=" << o.thoughts << " calls=" << o.calls.size()
             << " usage=" << o.usage << " finish=" << o.finish.value_or("-")
             << " error=" << (o.error ? o.error->message : "-") << " shown=" << o.shown_answer;
}

class GeminiStreamTest : public ::testing::Test {
 protected:
  // Gives the session one masked value, so name_1 in model text must be shown as Ann Lee. The lock
  // is a temporary that ends with this statement.
  GeminiStreamTest() { pii::lock_pii_session(guarded)->placeholder_values["name_1"] = "Ann Lee"; }

  // Reads `pieces` as the body's chunks, the way the streamed turn does.
  StreamOutcome read(const std::vector<std::string>& pieces) {
    StreamDeltaSink sink{.session = &guarded, .events = std::make_shared<StreamEventChannel>()};
    GeminiStreamState state;
    StreamOutcome outcome;
    SseLineFramer framer;
    bool ended = false;
    const auto handle = [&](const std::vector<std::string>& lines) {
      for (const std::string& line : lines) {
        // Lines behind the end marker or an error may arrive in the same batch; they must not
        // change the outcome.
        if (ended) return;
        if (is_sse_done_line(line)) {
          ended = true;
          return;
        }
        // The first error ends the read, but what was collected before it stays in the state.
        if (auto error = handle_gemini_sse_event(line, "gemini-x", sink, state)) {
          outcome.error = error;
          ended = true;
        }
      }
    };
    for (const std::string& piece : pieces) handle(framer.push(piece));
    // Hands over a last line that came without a newline, as one of the error cases below has it.
    handle(framer.finish());
    // The sink can hold back text that may be the start of a placeholder, such as the na of
    // name_1. Flushing must come before the channel is closed, or that tail would be missing.
    flush_stream_delta_sink(sink);
    sink.events->close_sending();
    // Sending is finished by now, so a wait of zero is enough to drain what is queued.
    while (auto event = sink.events->receive_for(0ms)) {
      (event->kind == StreamEventKind::kDelta ? outcome.shown_answer : outcome.shown_thoughts) += event->text;
    }
    for (const std::string& part : state.answer_parts) outcome.answer += part;
    for (const std::string& part : state.thought_parts) outcome.thoughts += part;
    for (const AiToolCall& call : state.tool_calls) {
      // The random id is checked for its length and then left out, since it would make two reads
      // of the same body unequal.
      EXPECT_EQ(call.id.size(), 37u);
      // Gives one line per call, for example "describe {} sig-B", with a dash where there is no
      // signature.
      outcome.calls.push_back(call.name + " " + call.arguments + " " + call.thought_signature.value_or("-"));
    }
    if (state.usage) outcome.usage = core::to_json_text(*state.usage);
    outcome.finish = state.finish_reason;
    outcome.block = state.block_reason;
    return outcome;
  }

  // Every cut of `body` into two chunks reads like the whole body at once.
  StreamOutcome read_at_every_cut(const std::string& body) {
    const StreamOutcome whole = read({body});
    // Cuts fall between bytes, so they also split UTF-8 characters, escapes and CRLF pairs. The
    // cuts at 0 and at the full size add an empty chunk on either side.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      EXPECT_EQ(read({body.substr(0, cut), body.substr(cut)}), whole) << "cut at " << cut;
    }
    return whole;
  }

  pii::GuardedPiiSession guarded;
};

// Later events repeat the text so far: Hello na is followed by the full sentence and then by the
// same sentence again, and the answer must hold it once. The thought flag is also accepted as the
// string TRUE, which the strict response reading would refuse. Signatures are taken from beside
// the call or from inside it, and the text behind the end marker is left out.
TEST_F(GeminiStreamTest, ACumulativeStreamWithThoughtsCallsAndUsageReadsTheSameAtEveryCut) {
  const std::string body =
      ": keep-alive\r\n"
      "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"Checking r\\u00e9sum\\u00e9s\",\"thought\":true}]}}]}\r\n\r\n"
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Checking r\\u00e9sum\\u00e9s of name_1\",\"thought\":\"TRUE\"}]}}]}\r\n\r\n"
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hello na\"}]}}]}\n\n"
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hello name_1, caf\xC3\xA9 \xF0\x9F\x98\x80\"}]}}]}\n\n"
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hello name_1, caf\xC3\xA9 \xF0\x9F\x98\x80\"}]}}]}\n\n"
      "event: ignored\nid: 7\n"
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"run_query\",\"args\":{\"sql\":\"SELECT 1\"}},"
      "\"thoughtSignature\":\"sig-A\"},{\"functionCall\":{\"name\":\"describe\",\"thought_signature\":\"sig-B\"}}]},"
      "\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":12,\"candidatesTokenCount\":5,\"thoughtsTokenCount\":3}}\n\n"
      "data: [DONE]\n\n"
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"after the end\"}]}}]}\n";
  const StreamOutcome outcome = read_at_every_cut(body);
  EXPECT_EQ(outcome.answer, "Hello name_1, caf\xC3\xA9 \xF0\x9F\x98\x80");
  // Would contain a stray na if the start of the placeholder had been shown before the rest
  // arrived.
  EXPECT_EQ(outcome.shown_answer, "Hello Ann Lee, caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(outcome.thoughts, "Checking r\xC3\xA9sum\xC3\xA9s of name_1");
  EXPECT_EQ(outcome.shown_thoughts, "Checking r\xC3\xA9sum\xC3\xA9s of Ann Lee");
  EXPECT_EQ(outcome.calls, (std::vector<std::string>{R"(run_query {"sql":"SELECT 1"} sig-A)", "describe {} sig-B"}));
  // The four counts are written even when one was not sent; that one appears as null.
  EXPECT_EQ(outcome.usage, R"({"promptTokenCount":12,"candidatesTokenCount":5,"thoughtsTokenCount":3,"cachedContentTokenCount":null})");
  EXPECT_EQ(outcome.finish, "STOP");
  EXPECT_EQ(outcome.error, std::nullopt);
}

// The number in the detail decides on a repeat: 503 and 429 allow one, 400 does not, and spaces
// inside the parentheses do no harm. A network error may be repeated without any number, and a
// missing detail becomes Provider error. Secrets in the message are masked, so key=abc123 is shown
// as [REDACTED]. A payload that is not JSON ends the attempt without a repeat.
TEST_F(GeminiStreamTest, ErrorObjectsAndBrokenPayloadsFailTheAttemptAtEveryCut) {
  struct Case {
    std::string body;
    GeminiAttemptError error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hi\"}]}}]}\n"
            "data: {\"code\":\"provider_error\",\"detail\":\"upstream failed ( 503 )\"}\n",
            {"upstream failed ( 503 ) [model=gemini-x]", true}},
           {"data: {\"code\":\"provider_error\",\"detail\":\"bad request (400)\"}\r\n", {"bad request (400) [model=gemini-x]", false}},
           {"data: {\"code\":\"provider_network\"}", {"Provider error [model=gemini-x]", true}},
           {"data: {\"error\":{\"code\":429,\"message\":\"slow down, key=abc123\"}}\n",
            {"slow down, [REDACTED] [model=gemini-x]", true}},
           {"data: {\"error\":{\"code\":400,\"message\":\"no\"}}\n", {"no [model=gemini-x]", false}},
           {"data: {\"candidates\":[\n", {"", false}},
       }) {
    SCOPED_TRACE(c.body);
    const StreamOutcome outcome = read_at_every_cut(c.body);
    ASSERT_TRUE(outcome.error.has_value());
    // An empty expected message marks the parse error, whose detail is not pinned down; its fixed
    // start is checked instead.
    if (c.error.message.empty()) {
      EXPECT_TRUE(outcome.error->message.starts_with("Gemini stream parse error [model=gemini-x]: ")) << outcome.error->message;
    } else {
      EXPECT_EQ(outcome.error->message, c.error.message);
    }
    EXPECT_EQ(outcome.error->retry, c.error.retry);
  }
}

// The count 1.5 makes the second event unreadable as a response, so its STOP does not replace
// SAFETY. Its parts are taken one by one: the text 7 and the loose string are skipped, a call with
// a numeric name becomes tool with {} as arguments, and the late text is still added.
TEST_F(GeminiStreamTest, FinishAndBlockReasonsAndOddPartsAreTakenAsTheyCome) {
  const StreamOutcome outcome = read_at_every_cut(
      "data: {\"promptFeedback\":{\"blockReason\":\"OTHER\"},\"candidates\":[{\"finishReason\":\"SAFETY\","
      "\"content\":{\"parts\":[{\"text\":\"ok\"}]}}]}\n"
      // Not a readable response: its parts are still read, its reasons and counts not.
      "data: {\"usageMetadata\":{\"promptTokenCount\":1.5},\"candidates\":[{\"finishReason\":\"STOP\","
      "\"content\":{\"parts\":[{\"text\":7},{\"functionCall\":{\"name\":5,\"args\":null}},\"loose\",{\"text\":\" late\"}]}}]}\n");
  EXPECT_EQ(outcome.finish, "SAFETY");
  EXPECT_EQ(outcome.block, "OTHER");
  EXPECT_EQ(outcome.calls, std::vector<std::string>{"tool {} -"});
  EXPECT_EQ(outcome.answer, "ok late");
  EXPECT_EQ(outcome.usage, "");
}

// A piece may be new text or the whole text so far. Hello after Hel shows lo; a second Hello, or
// lo with which the text already ends, shows nothing. The last step repeats the text gathered from
// several pieces, so just the exclamation mark is new.
TEST(AppendStreamText, OnlyNewTextIsShown) {
  std::vector<std::string> parts;
  struct Step {
    std::string received;
    std::optional<std::string> shown;
  };
  for (const Step& step : std::initializer_list<Step>{{"Hel", "Hel"},
                                                      {"Hello", "lo"},
                                                      {"Hello", std::nullopt},
                                                      {"lo", std::nullopt},
                                                      {" world", " world"},
                                                      {"Bye", "Bye"},
                                                      {"Hello worldBye!", "!"}}) {
    SCOPED_TRACE(step.received);
    EXPECT_EQ(append_stream_text(parts, step.received), step.shown);
  }
  // A piece that covers the earlier ones replaces them, so joining the parts does not double the
  // text.
  EXPECT_EQ(parts, std::vector<std::string>{"Hello worldBye!"});
}

TEST(CollectPartKeys, KeysOfEveryObjectPartInOrder) {
  // The loose string is skipped, and text is listed twice because repeated keys are kept.
  EXPECT_EQ(collect_part_keys(core::parse_json(R"([{"text":"a","thoughtSignature":"s"},"x",{"text":"b"}])")),
            (std::vector<std::string>{"text", "thoughtSignature", "text"}));
  EXPECT_TRUE(collect_part_keys(core::parse_json("[]")).empty());
}

// A code that is not known as an error, or an ordinary answer, gives no value. An empty detail
// stays empty, while a missing message becomes Provider error.
TEST(ProviderErrorJson, OnlyErrorObjectsAreRecognised) {
  EXPECT_EQ(provider_error_json(core::parse_json(R"({"code":"other","detail":"x"})")), std::nullopt);
  EXPECT_EQ(provider_error_json(core::parse_json(R"({"candidates":[]})")), std::nullopt);
  EXPECT_EQ(provider_error_json(core::parse_json(R"({"code":"provider_error","detail":""})")),
            (GeminiAttemptError{"", false}));
  // The number in parentheses is no HTTP status, and the network code alone keeps the error
  // repeatable.
  EXPECT_EQ(provider_error_json(core::parse_json(R"j({"code":"provider_network","detail":"gone (70000)"})j")),
            (GeminiAttemptError{"gone (70000)", true}));
  EXPECT_EQ(provider_error_json(core::parse_json(R"({"error":{"code":503}})")), (GeminiAttemptError{"Provider error", true}));
}

}  // namespace
}  // namespace quorvel::ai

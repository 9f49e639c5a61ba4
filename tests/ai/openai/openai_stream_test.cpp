/*
 * Feeds event-stream text through the line framer, the line handler and the delta sink, and
 * gathers what comes out into one comparable outcome. Text takes two ways: the state keeps the
 * answer with its privacy placeholders, and the sink passes on the version shown to the user with
 * the real values restored. The main property checked is that the result does not depend on where
 * the incoming bytes are cut.
 */
#include "ai/openai/openai_stream.hpp"

#include <gtest/gtest.h>

#include "ai/stream/sse_line_framer.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::ai {
namespace {

using namespace std::chrono_literals;

// The defaulted comparison covers each field, so two readings agree only if answer, shown text,
// calls, usage, finish reason, end flag and error are the same.
struct OpenAiOutcome {
  std::string answer;
  std::string shown;
  std::vector<AiToolCall> calls;
  std::string usage;
  std::optional<std::string> finish;
  bool done = false;
  std::string error;
  bool operator==(const OpenAiOutcome&) const = default;
};

// gtest uses this to print a mismatch. It gives the number of calls only and omits the finish
// reason.
std::ostream& operator<<(std::ostream& out, const OpenAiOutcome& o) {
  return out << "answer=" << o.answer << " shown=" << o.shown << " calls=" << o.calls.size() << " usage=" << o.usage
             << " done=" << o.done << " error=" << o.error;
}

class OpenAiStreamTest : public ::testing::Test {
 protected:
  // Registers the real value behind "email_1", so the shown text can differ from the answer.
  OpenAiStreamTest() { pii::lock_pii_session(guarded)->placeholder_values["email_1"] = "ann@x.io"; }

  // State, sink and framer are new for each reading, so nothing carries over from one cut to the
  // next.
  OpenAiOutcome read(const std::vector<std::string>& pieces) {
    StreamDeltaSink sink{.session = &guarded, .events = std::make_shared<StreamEventChannel>()};
    OpenAiStreamState state;
    OpenAiOutcome outcome;
    SseLineFramer framer;
    const auto handle = [&](const std::vector<std::string>& lines) {
      for (const std::string& line : lines) {
        // The handler is not called again after the end marker or an error, in this batch or a
        // later one. Otherwise text after [DONE] would be added to the answer.
        if (outcome.done || !outcome.error.empty()) return;
        try {
          outcome.done = handle_openai_stream_line(line, state, sink);
        } catch (const core::AppError& error) {
          outcome.error = error.text();
        }
      }
    };
    for (const std::string& piece : pieces) handle(framer.push(piece));
    // A last line without a line break is released only here, and it may still add text. The sink
    // is therefore flushed afterwards, which lets go of text held back as the possible start of a
    // placeholder, and the events are drained last.
    handle(framer.finish());
    flush_stream_delta_sink(sink);
    while (auto event = sink.events->receive_for(0ms)) outcome.shown += event->text;
    outcome.answer = state.answer;
    outcome.calls = collect_openai_stream_tool_calls(state.pending_tool_calls);
    if (state.usage) outcome.usage = core::to_json_text(*state.usage);
    outcome.finish = state.finish_reason;
    return outcome;
  }

  OpenAiOutcome read_at_every_cut(const std::string& body) {
    const OpenAiOutcome whole = read({body});
    // Cuts at 0 and at the full size leave one piece empty. The cuts between them also fall inside
    // the three-byte euro sign, between \r and \n, and within key names.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      EXPECT_EQ(read({body.substr(0, cut), body.substr(cut)}), whole) << "cut at " << cut;
    }
    return whole;
  }

  pii::GuardedPiiSession guarded;
};

TEST_F(OpenAiStreamTest, InterleavedToolFragmentsContentAndUsageReadTheSameAtEveryCut) {
  // Covers a comment line, "data:" with and without a space, and a second choice that must be
  // ignored. "ema" and "il_1" join into a placeholder split over two events. The call at index 1
  // arrives before index 0 and its arguments come in two fragments. Index 2 never gets a name. The
  // later empty finish_reason must not replace "tool_calls".
  const OpenAiOutcome outcome = read_at_every_cut(
      ": comment\r\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"Mail ema\"}},{\"delta\":{\"content\":\"second choice\"}}]}\r\n\r\n"
      "data:{\"choices\":[{\"delta\":{\"content\":\"il_1 \xE2\x82\xAC\"},\"finish_reason\":null}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_b\",\"type\":\"function\","
      "\"function\":{\"name\":\"describe\",\"arguments\":\"{\\\"t\\\":\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"run_query\",\"arguments\":\"\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"arguments\":\"\\\"x\\\"}\"}},"
      "{\"index\":2,\"function\":{\"arguments\":\"{}\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"\"}]}\n\n"
      "data: {\"choices\":[],\"service_tier\":\"default\",\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":4,"
      "\"prompt_tokens_details\":{\"cached_tokens\":8}}}\n\n"
      "data:[DONE]\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"after the end\"}}]}\n");
  EXPECT_TRUE(outcome.done);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.answer, "Mail email_1 \xE2\x82\xAC");
  EXPECT_EQ(outcome.shown, "Mail ann@x.io \xE2\x82\xAC");
  // Calls come out by index, not by arrival. Index 0 had no id and empty arguments, so it gets
  // "call_run_query" and "{}"; the nameless index 2 is gone.
  EXPECT_EQ(outcome.calls, (std::vector<AiToolCall>{{"call_run_query", "run_query", "{}"},
                                                    {"call_b", "describe", R"({"t":"x"})"}}));
  EXPECT_EQ(outcome.usage, R"({"prompt_tokens":9,"completion_tokens":4,"prompt_tokens_details":{"cached_tokens":8}})");
  EXPECT_EQ(outcome.finish, "tool_calls");
}

TEST_F(OpenAiStreamTest, UnreadableChunksStopTheStreamWithTheReadersMessage) {
  struct Case {
    std::string body;
    std::string error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"data: {\"choices\":[{}]}\n", "OpenAI stream parse error: missing field `delta`"},
           {"data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"x\"}]}}]}\n",
            "OpenAI stream parse error: missing field `index`"},
           {"data: {\"usage\":{\"prompt_tokens\":1,\"prompt_tokens\":1,\"completion_tokens\":1}}\n",
            "OpenAI stream parse error: duplicate field `prompt_tokens`"},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_at_every_cut(c.body).error, c.error);
  }
  // Neither body ends in a line break, so the error arises only when the framer is finished. The
  // rest of the message is not fixed here, so only the prefix is checked.
  EXPECT_TRUE(read({"data: {\"choices\":[{\"delta\":{\"content\":5}}]}"}).error.starts_with("OpenAI stream parse error: "));
  EXPECT_TRUE(read({"data: not json"}).error.starts_with("OpenAI stream parse error: "));
}

TEST_F(OpenAiStreamTest, NamelessCallsAreDroppedAndMissingIdsMadeFromTheName) {
  // The map orders by index whatever the order written here, so 1 comes before 3. Entry 2 is
  // dropped for its empty name although it has an id. The made id depends on the name alone, so
  // both remaining calls get "call_f".
  std::map<std::uint64_t, PendingToolCall> pending{{3, {"", "f", ""}}, {1, {"", "f", "{\"a\":1}"}}, {2, {"id", "", "{}"}}};
  EXPECT_EQ(collect_openai_stream_tool_calls(pending),
            (std::vector<AiToolCall>{{"call_f", "f", "{\"a\":1}"}, {"call_f", "f", "{}"}}));
}

}  // namespace
}  // namespace quorvel::ai

/*
 * Follows masked model text through the delta sink to the event channel, with placeholders
 * replaced by their session values. A placeholder can arrive split over several deltas, so a
 * possible beginning is held back until later text or the final flush settles it. Answer and
 * thought text keep separate pending state but share one channel, so the order of the events is
 * the order of release.
 */
#include "ai/stream/stream_delta_sink.hpp"

#include <gtest/gtest.h>

#include "pii/pii_session.hpp"

namespace quorvel::ai {
namespace {

using namespace std::chrono_literals;

class StreamDeltaSinkTest : public ::testing::Test {
 protected:
  StreamDeltaSinkTest() {
    auto session = pii::lock_pii_session(guarded);
    session->placeholder_values["email_1"] = "ann@x.io";
    session->placeholder_values["name_1"] = "Ann \"A\" Lee";
  }
  // A zero wait takes only what is already queued and stops at the first empty answer, so this
  // also empties the channel for the next check.
  std::vector<AiStreamEvent> received() {
    std::vector<AiStreamEvent> events;
    while (auto event = sink.events->receive_for(0ms)) events.push_back(*event);
    return events;
  }

  // Must stay above the sink, which stores its address: members are built in order and destroyed
  // in reverse.
  pii::GuardedPiiSession guarded;
  StreamDeltaSink sink{.session = &guarded, .events = std::make_shared<StreamEventChannel>()};
};

TEST_F(StreamDeltaSinkTest, DeltasAreUnmaskedPerKindAndTheRestFlushedAtTheEnd) {
  // Only the answer is escaped, so the quotes in the value of name_1 come out as \" there and
  // plain in the thought.
  sink.answer.json_escape = true;
  emit_gemini_stream_delta(sink, StreamEventKind::kDelta, "Write to ema");
  emit_gemini_stream_delta(sink, StreamEventKind::kThought, "Asking name");
  emit_gemini_stream_delta(sink, StreamEventKind::kDelta, "il_1 for name_1");
  emit_gemini_stream_delta(sink, StreamEventKind::kThought, "_1");
  flush_stream_delta_sink(sink);
  using K = StreamEventKind;
  EXPECT_EQ(received(), (std::vector<AiStreamEvent>{{K::kDelta, "Write to "},
                                                    {K::kThought, "Asking "},
                                                    {K::kDelta, "ann@x.io for "},
                                                    {K::kDelta, R"(Ann \"A\" Lee)"},
                                                    {K::kThought, "Ann \"A\" Lee"}}));
  EXPECT_TRUE(sink.answer.pending.empty());
  EXPECT_TRUE(sink.thought.pending.empty());
}

TEST_F(StreamDeltaSinkTest, AFullChannelLosesOnlyTheLiveEvents) {
  sink.events = std::make_shared<StreamEventChannel>(1);
  // The only slot is taken by "one ", so "two " is dropped and the call still returns normally.
  emit_openai_stream_delta(guarded, sink.answer, sink.events.get(), "one ");
  emit_openai_stream_delta(guarded, sink.answer, sink.events.get(), "two ");
  EXPECT_EQ(received(), (std::vector<AiStreamEvent>{{StreamEventKind::kDelta, "one "}}));
  // Without a channel nothing is shown and nothing fails.
  emit_openai_stream_delta(guarded, sink.answer, nullptr, "three");
  EXPECT_EQ(unmask_string_with_session(guarded, sink.answer), "");
}

}  // namespace
}  // namespace quorvel::ai

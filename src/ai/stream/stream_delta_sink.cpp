/*
 * Passes streamed text through unmasking and offers what may be shown to the event channel. Answer
 * and thought text keep separate unmask states, so a piece held back in one never joins the other.
 * After the last delta, the flush must run, or held-back text is never shown.
 */
#include "ai/stream/stream_delta_sink.hpp"

#include "pii/pii_session.hpp"

namespace quorvel::ai {

void send_stream_delta(StreamEventChannel* events, AiStreamEvent event) {
  if (events) events->offer(std::move(event));
}

void emit_gemini_stream_delta(StreamDeltaSink& sink, StreamEventKind kind, std::string_view text) {
  StreamUnmaskState& state = kind == StreamEventKind::kThought ? sink.thought : sink.answer;
  std::string shown = unmask_stream_delta(*sink.session, state, text);
  // An empty result means the whole delta is being held back, so no empty event is sent.
  if (!shown.empty()) send_stream_delta(sink.events.get(), AiStreamEvent{.kind = kind, .text = std::move(shown)});
}

void emit_openai_stream_delta(pii::GuardedPiiSession& session, StreamUnmaskState& answer, StreamEventChannel* events,
                              std::string_view text) {
  std::string shown = unmask_stream_delta(session, answer, text);
  if (!shown.empty()) send_stream_delta(events, AiStreamEvent{.kind = StreamEventKind::kDelta, .text = std::move(shown)});
}

std::string unmask_string_with_session(pii::GuardedPiiSession& session, StreamUnmaskState& state) {
  return flush_stream_unmask(session, state);
}

void flush_stream_delta_sink(StreamDeltaSink& sink) {
  // The fixed order puts the rest of the answer before the rest of the thoughts.
  for (const StreamEventKind kind : {StreamEventKind::kDelta, StreamEventKind::kThought}) {
    std::string rest =
        unmask_string_with_session(*sink.session, kind == StreamEventKind::kDelta ? sink.answer : sink.thought);
    if (!rest.empty()) send_stream_delta(sink.events.get(), AiStreamEvent{.kind = kind, .text = std::move(rest)});
  }
}

}  // namespace quorvel::ai

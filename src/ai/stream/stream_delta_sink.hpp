#pragma once
// Where the streamed text of a model turn goes while it arrives: each answer
// or thought delta is unmasked (a piece that may be the start of a
// placeholder is held back) and offered to the turn's event channel without
// waiting. The turn keeps the raw text for its reply on its own.

#include <memory>
#include <string>
#include <string_view>

#include "ai/masking/unmask.hpp"
#include "ai/stream/stream_event_channel.hpp"

namespace quorvel::pii {
class GuardedPiiSession;
}

namespace quorvel::ai {

// Owned by the turn; used by the one thread that reads the stream.
struct StreamDeltaSink {
  pii::GuardedPiiSession* session = nullptr;  // the process-wide masking session; required
  StreamUnmaskState answer{};                 // `json_escape` set by the owner from the request
  StreamUnmaskState thought{};                // never JSON-escaped
  std::shared_ptr<StreamEventChannel> events{};  // none: nothing is shown live
};

// Offers `event` to `events` without waiting; a full or closed channel, or
// none, drops it silently.
void send_stream_delta(StreamEventChannel* events, AiStreamEvent event);

// Unmasks `text` with the state of its kind and sends what can be shown now.
void emit_gemini_stream_delta(StreamDeltaSink& sink, StreamEventKind kind, std::string_view text);

// The same for OpenAI answer text, which has no thoughts.
void emit_openai_stream_delta(pii::GuardedPiiSession& session, StreamUnmaskState& answer, StreamEventChannel* events,
                              std::string_view text);

// What `state` still holds back, unmasked; the state is left empty. Runs
// whether or not masking is still active.
std::string unmask_string_with_session(pii::GuardedPiiSession& session, StreamUnmaskState& state);

// At the end of a turn: sends the held-back answer text, then the thought
// text, each when not empty.
void flush_stream_delta_sink(StreamDeltaSink& sink);

}  // namespace quorvel::ai

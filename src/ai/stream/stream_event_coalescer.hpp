#pragma once
// The "ai-stream-ipc" thread of one streamed turn: it joins consecutive
// pieces of answer or thought text from the turn's event channel and sends
// them to the front end as {"type":...,"text":...} messages — at once from
// 48 bytes on, otherwise 80 ms after the previous message, and always before
// the kind changes and when the stream ends. It is not the turn's reply:
// that keeps the whole text on its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "ai/stream/stream_event_channel.hpp"

namespace quorvel::ai {

inline constexpr std::size_t kStreamMessageBytes = 48;  // 47 pending bytes still wait
inline constexpr std::chrono::milliseconds kStreamMessageInterval{80};

// Sends one message body (compact JSON) to the front end; false when it was
// not delivered. Called from the coalescing thread only, so whatever it
// holds must stay valid for as long as the function object lives.
using StreamMessageSender = std::function<bool(std::string_view message_json)>;

// The message text of `event`: "type" ("delta" or "thought"), then "text".
std::string stream_event_json(const AiStreamEvent& event);

// Sends `event` as one message; returns the sender's result.
bool write_stream_event_json(const StreamMessageSender& send, const AiStreamEvent& event);

// The body of the coalescing thread. Returns once sending on `receiver` has
// ended, every queued piece was taken and the last pending text was sent; it
// then closes the receiving end and releases the channel and `send`. Failed
// sends are ignored (their text is lost). Lengths count UTF-8 bytes; a piece
// is never split.
void stream_event_coalescer(std::shared_ptr<StreamEventChannel> receiver, StreamMessageSender send,
                            const core::SteadyClock& clock);

// Tells the turn when its coalescing thread has finished.
class StreamCoalescerEnd {
 public:
  void mark_ended();
  // True when the thread ended within `bound`.
  bool wait_for(std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;  // guards ended_
  std::condition_variable changed_;
  bool ended_ = false;
};

// Starts a detached "ai-stream-ipc" thread running stream_event_coalescer
// on the real clock. The thread owns everything it touches (the channel,
// `send`, its clock, the end marker), so it may outlive the turn that waits
// for it, and the process never waits for it at exit. When the thread
// cannot be started, the receiving end is closed at once (the turn's pieces
// are dropped) and none is returned.
std::shared_ptr<StreamCoalescerEnd> start_stream_event_coalescer(std::shared_ptr<StreamEventChannel> receiver,
                                                                 StreamMessageSender send);

}  // namespace quorvel::ai

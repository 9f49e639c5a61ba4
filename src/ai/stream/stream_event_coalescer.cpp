/*
 * Joins small pieces of streamed text into larger messages on a detached thread. The loop takes
 * events from the channel, gathers them in a buffer per kind and sends a buffer when it is long
 * enough, when the interval since the last message has passed, when the other kind arrives or when
 * sending ends. After the last send it gives up the channel and the sender, and only then is the
 * shared end marker set for whoever waits on it.
 */
#include "ai/stream/stream_event_coalescer.hpp"

#include <pthread.h>

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/json_text.hpp"

namespace quorvel::ai {
namespace {

constexpr std::string_view kind_text(StreamEventKind kind) {
  return kind == StreamEventKind::kThought ? "thought" : "delta";
}

// The pending text of both kinds; at most one is non-empty at any time.
struct PendingText {
  std::string answer{};
  std::string thought{};

  // A kind other than kThought shares the answer buffer, just as kind_text names it "delta"; the
  // two choices have to stay in step.
  std::string& of(StreamEventKind kind) { return kind == StreamEventKind::kThought ? thought : answer; }
  bool empty() const { return answer.empty() && thought.empty(); }
};

}  // namespace

// The text "Hi" as kDelta becomes {"type":"delta","text":"Hi"}. The quotes around the text come
// from append_json_string, as the literals here leave them out.
std::string stream_event_json(const AiStreamEvent& event) {
  std::string out;
  out.reserve(128);
  out += "{\"type\":\"";
  out += kind_text(event.kind);
  out += "\",\"text\":";
  core::append_json_string(out, event.text);
  out += '}';
  return out;
}

bool write_stream_event_json(const StreamMessageSender& send, const AiStreamEvent& event) {
  return send(stream_event_json(event));
}

void stream_event_coalescer(std::shared_ptr<StreamEventChannel> receiver, StreamMessageSender send,
                            const core::SteadyClock& clock) {
  PendingText pending;
  core::SteadyClock::time_point last_sent = clock.now();
  const auto send_pending = [&](StreamEventKind kind) {
    std::string& buffer = pending.of(kind);
    if (buffer.empty()) return;
    // The moment of the message is taken before the send, which may take a
    // while when the front end is slow. The buffer moves into the message; a
    // fresh one takes its place.
    last_sent = clock.now();
    write_stream_event_json(send, AiStreamEvent{.kind = kind, .text = std::exchange(buffer, std::string())});
  };
  const auto send_all_pending = [&] {
    send_pending(StreamEventKind::kDelta);
    send_pending(StreamEventKind::kThought);
  };

  for (;;) {
    // With nothing pending there is no deadline to keep, so the thread sleeps until an event or
    // the end. With text pending, the deadline counts from the last message, not from the piece:
    // after a message at 0 ms, 10 bytes arriving at 20 ms wait until 80 ms, but 10 bytes arriving
    // at 200 ms are already past it and go out as soon as the queue is empty.
    std::optional<AiStreamEvent> item = pending.empty()
                                            ? receiver->receive()
                                            : receiver->receive_until(last_sent + kStreamMessageInterval, clock);
    if (!item) {
      // The interval ran out, or the channel closed with everything taken.
      send_all_pending();
      // receive() comes back empty only after the end of sending, so this ends the loop at once in
      // that case; after a mere timeout the channel is not drained and the loop goes on.
      if (receiver->drained()) break;
      continue;
    }
    const StreamEventKind other =
        item->kind == StreamEventKind::kDelta ? StreamEventKind::kThought : StreamEventKind::kDelta;
    // Flushing the other kind before appending keeps messages in stream order and keeps at most
    // one buffer filled.
    send_pending(other);
    std::string& buffer = pending.of(item->kind);
    buffer += item->text;
    if (buffer.size() >= kStreamMessageBytes) send_pending(item->kind);
  }
  // From here on late offers are refused. The channel and whatever `send` holds are let go before
  // the caller can run mark_ended, so a turn that saw the end no longer shares them with this
  // function.
  receiver->close_receiving();
  receiver.reset();
  send = nullptr;
}

void StreamCoalescerEnd::mark_ended() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  // Notifying after the unlock is fine even if the waiter drops its pointer at once, because the
  // thread's own shared pointer keeps this object alive through the call.
  changed_.notify_all();
}

bool StreamCoalescerEnd::wait_for(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return ended_; });
}

std::shared_ptr<StreamCoalescerEnd> start_stream_event_coalescer(std::shared_ptr<StreamEventChannel> receiver,
                                                                 StreamMessageSender send) {
  auto end = std::make_shared<StreamCoalescerEnd>();
  try {
    // `receiver` is copied into the thread, not moved, because the handler below still needs it
    // when the thread fails to start. `send` is moved and is gone in that case.
    std::thread thread([receiver, send = std::move(send), end, clock = core::make_steady_clock()]() mutable {
      ::pthread_setname_np(::pthread_self(), "ai-stream-ipc");
      stream_event_coalescer(std::move(receiver), std::move(send), *clock);
      end->mark_ended();
    });
    thread.detach();
  } catch (const std::system_error&) {
    receiver->close_receiving();
    return nullptr;
  }
  return end;
}

}  // namespace quorvel::ai

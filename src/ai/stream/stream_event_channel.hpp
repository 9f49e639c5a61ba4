#pragma once
// The bounded queue between a streamed model turn and the thread that
// forwards its text to the front end. Offering never waits: when the queue is
// full, or its receiver is gone, the event is dropped, so a slow window can
// never hold the model's stream back (the turn's reply keeps the whole text).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/clock.hpp"

namespace quorvel::ai {

enum class StreamEventKind { kDelta, kThought };

// One piece of streamed text: answer text (`kDelta`) or thought text.
struct AiStreamEvent {
  StreamEventKind kind = StreamEventKind::kDelta;
  std::string text{};
  bool operator==(const AiStreamEvent&) const = default;
};

inline constexpr std::size_t kStreamEventCapacity = 512;

// Shared by one sending turn and one receiving thread; every member is safe
// to call from either side.
class StreamEventChannel {
 public:
  explicit StreamEventChannel(std::size_t capacity = kStreamEventCapacity) : capacity_(capacity) {}

  // Queues `event` when there is room and the receiver is still there;
  // otherwise drops it. Never blocks. Returns whether it was queued.
  bool offer(AiStreamEvent event);

  // The next event, waiting at most `timeout`; none when the time ran out or
  // when sending has ended and nothing is left (see `drained`).
  std::optional<AiStreamEvent> receive_for(std::chrono::milliseconds timeout);

  // The next event, waiting as long as it takes; none once sending has
  // ended and nothing is left.
  std::optional<AiStreamEvent> receive();

  // The next event, waiting on `clock` until `deadline`: an event already
  // queued is taken even when the deadline has passed. None when the time
  // ran out or when sending has ended and nothing is left. An offer or the
  // end of sending wakes the wait at once, whatever the clock.
  std::optional<AiStreamEvent> receive_until(core::SteadyClock::time_point deadline, const core::SteadyClock& clock);

  // True once sending has ended and every queued event was received.
  bool drained() const;

  // The sender is done: a waiting receiver wakes and takes what is left.
  void close_sending();
  // The receiver is gone: later offers are dropped.
  void close_receiving();

 private:
  const std::size_t capacity_;
  std::optional<AiStreamEvent> take_front();  // with mutex_ held
  void wake_receiver();                      // with mutex_ held

  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable arrived_;
  std::deque<AiStreamEvent> queue_{};
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
  // The stop source of a receiver waiting on a clock, while it waits.
  std::stop_source* clock_wait_ = nullptr;
};

}  // namespace quorvel::ai

/*
 * Passes events from the sending side to one receiving thread through a mutex-guarded queue,
 * dropping what does not fit instead of waiting. The receiver can block in two ways: on the
 * condition variable, or on a caller's clock through a stop source whose address is kept in
 * clock_wait_. A change that ends its wait, an offer or the end of sending, therefore has to
 * signal both. close_sending leaves the queued events to be taken, while close_receiving throws
 * them away.
 */
#include "ai/stream/stream_event_channel.hpp"

namespace quorvel::ai {

bool StreamEventChannel::offer(AiStreamEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (receiving_closed_ || sending_closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(event));
    wake_receiver();
  }
  arrived_.notify_one();
  return true;
}

std::optional<AiStreamEvent> StreamEventChannel::take_front() {
  if (queue_.empty()) return std::nullopt;
  AiStreamEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

// Fires the stop callbacks of the clock's wait on the calling thread while mutex_ is held, so such
// a callback must not call back into this channel.
void StreamEventChannel::wake_receiver() {
  if (clock_wait_ != nullptr) clock_wait_->request_stop();
}

std::optional<AiStreamEvent> StreamEventChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, timeout, [&] { return !queue_.empty() || sending_closed_; });
  return take_front();
}

std::optional<AiStreamEvent> StreamEventChannel::receive() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [&] { return !queue_.empty() || sending_closed_; });
  return take_front();
}

std::optional<AiStreamEvent> StreamEventChannel::receive_until(core::SteadyClock::time_point deadline,
                                                               const core::SteadyClock& clock) {
  for (;;) {
    // A fresh stop source per wait: offers and the end of sending fire it, so
    // the clock's wait ends early without the clock knowing the channel.
    std::stop_source wake;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty() || sending_closed_) return take_front();
      if (clock.now() >= deadline) return std::nullopt;
      // Set under the same lock as the checks above, so an offer comes either before them and is
      // seen, or after this line and fires `wake`. Releasing the lock in between would let an
      // event arrive unnoticed until the deadline.
      clock_wait_ = &wake;
    }
    clock.wait_until(deadline, wake.get_token());
    std::lock_guard lock(mutex_);
    // Has to happen before `wake` dies at the end of this pass, or a later offer would use a
    // dangling pointer. The next pass then decides between an event, the end of sending and the
    // deadline.
    clock_wait_ = nullptr;
  }
}

bool StreamEventChannel::drained() const {
  std::lock_guard lock(mutex_);
  return sending_closed_ && queue_.empty();
}

void StreamEventChannel::close_sending() {
  {
    std::lock_guard lock(mutex_);
    sending_closed_ = true;
    wake_receiver();
  }
  arrived_.notify_all();
}

void StreamEventChannel::close_receiving() {
  std::lock_guard lock(mutex_);
  receiving_closed_ = true;
  queue_.clear();
}

}  // namespace quorvel::ai

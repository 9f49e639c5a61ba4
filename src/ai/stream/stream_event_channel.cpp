#include "ai/stream/stream_event_channel.hpp"

namespace quorvel::ai {

bool StreamEventChannel::offer(AiStreamEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (receiving_closed_ || sending_closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(event));
  }
  arrived_.notify_one();
  return true;
}

std::optional<AiStreamEvent> StreamEventChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, timeout, [&] { return !queue_.empty() || sending_closed_; });
  if (queue_.empty()) return std::nullopt;
  AiStreamEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

bool StreamEventChannel::drained() const {
  std::lock_guard lock(mutex_);
  return sending_closed_ && queue_.empty();
}

void StreamEventChannel::close_sending() {
  {
    std::lock_guard lock(mutex_);
    sending_closed_ = true;
  }
  arrived_.notify_all();
}

void StreamEventChannel::close_receiving() {
  std::lock_guard lock(mutex_);
  receiving_closed_ = true;
  queue_.clear();
}

}  // namespace quorvel::ai

/*
 * Moves a blocking body read onto its own thread and hands the results over through a queue. The
 * thread posts each chunk, then one final piece for the end or the error, and next() takes them in
 * order while waiting on the caller's clock. A stop source on the waiter's stack, published in
 * waiting_ under the mutex, lets either a new piece or the caller's stop token cut that wait
 * short.
 */
#include "ai/stream/windowed_body_reader.hpp"

namespace quorvel::ai {

WindowedBodyReader::WindowedBodyReader(net::HttpResponse response, core::CancelToken transfer_cancel)
    : transfer_cancel_(std::move(transfer_cancel)) {
  thread_ = std::jthread([this, response = std::move(response)]() mutable {
    try {
      while (std::optional<std::string> chunk = response.next_chunk()) {
        post(BodyPiece{.kind = BodyPiece::Kind::kChunk, .bytes = std::move(*chunk)});
      }
      post(BodyPiece{.kind = BodyPiece::Kind::kEnd});
    } catch (const std::exception& error) {
      post(BodyPiece{.kind = BodyPiece::Kind::kError, .bytes = error.what()});
    }
  });
}

WindowedBodyReader::~WindowedBodyReader() {
  // Cancelling has to come before the join: otherwise the join could wait for as long as the
  // network read does.
  transfer_cancel_.cancel();
  if (thread_.joinable()) thread_.join();
}

void WindowedBodyReader::post(BodyPiece piece) {
  std::lock_guard lock(mutex_);
  pieces_.push_back(std::move(piece));
  if (waiting_) waiting_->request_stop();
}

std::optional<BodyPiece> WindowedBodyReader::next(const core::SteadyClock& clock,
                                                  core::SteadyClock::time_point deadline, std::stop_token stop) {
  while (true) {
    std::stop_source wake;
    {
      std::lock_guard lock(mutex_);
      // Queued pieces are handed out before the stop and the deadline are looked at, so a late
      // caller still gets what has arrived.
      if (!pieces_.empty()) {
        BodyPiece piece = std::move(pieces_.front());
        pieces_.pop_front();
        return piece;
      }
      if (stop.stop_requested() || clock.now() >= deadline) return std::nullopt;
      waiting_ = &wake;
    }
    {
      // If `stop` was requested after the check above, constructing the callback runs it at once,
      // so the request is not lost. The inner block ends the callback before `wake` is destroyed.
      const std::stop_callback forward(stop, [&wake] { wake.request_stop(); });
      clock.wait_until(deadline, wake.get_token());
    }
    std::lock_guard lock(mutex_);
    waiting_ = nullptr;
  }
}

}  // namespace quorvel::ai

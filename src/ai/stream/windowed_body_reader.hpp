#pragma once
// Reads the body of one streamed answer on a thread of its own, so that the
// stream's reader can wait for the next chunk no longer than a read window
// measured on a core::SteadyClock, and is woken at once by a chunk, by the
// body's end or failure, or by its stop signal. Not a line framer: chunks come out
// as they came off the wire.

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/clock.hpp"
#include "core/cancel.hpp"
#include "net/http_client.hpp"

namespace quorvel::ai {

// One thing the body did.
struct BodyPiece {
  enum class Kind { kChunk, kEnd, kError };
  Kind kind = Kind::kChunk;
  std::string bytes{};  // the chunk, or the error's text for kError
};

class WindowedBodyReader {
 public:
  // Starts reading `response`. `transfer_cancel` must be the token the
  // response was sent with: the destructor fires it to end a read that is
  // still waiting on the network.
  WindowedBodyReader(net::HttpResponse response, core::CancelToken transfer_cancel);
  WindowedBodyReader(const WindowedBodyReader&) = delete;
  WindowedBodyReader& operator=(const WindowedBodyReader&) = delete;
  // Closes the transfer and joins the reading thread.
  ~WindowedBodyReader();

  // The next piece, waiting until `clock` reaches `deadline`; none when the
  // deadline came first or `stop` was requested. After kEnd or kError
  // nothing more arrives. Called by one thread only.
  std::optional<BodyPiece> next(const core::SteadyClock& clock, core::SteadyClock::time_point deadline,
                                std::stop_token stop);

 private:
  void post(BodyPiece piece);

  core::CancelToken transfer_cancel_;
  std::mutex mutex_;                            // guards the two members below
  std::deque<BodyPiece> pieces_{};
  std::stop_source* waiting_ = nullptr;         // wakes the caller of next() when a piece arrives
  std::jthread thread_;                         // last: starts after everything it uses
};

}  // namespace quorvel::ai

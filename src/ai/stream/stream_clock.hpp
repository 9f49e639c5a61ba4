#pragma once
// The steady time that streamed model turns measure their limits and
// reports with, behind one small interface so a test can move it by hand
// instead of waiting seconds.

#include <chrono>
#include <memory>
#include <stop_token>

namespace quorvel::ai {

class StreamClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~StreamClock() = default;
  virtual time_point now() const = 0;
  // Blocks until now() reaches `deadline` or `stop` is requested, whichever
  // comes first. Callable from any thread.
  virtual void wait_until(time_point deadline, std::stop_token stop) const = 0;
};

// The real steady clock; one instance serves every caller.
const StreamClock& real_stream_clock();

// A real steady clock of its own, for a thread that may outlive the
// program's static objects.
std::shared_ptr<const StreamClock> make_steady_stream_clock();

}  // namespace quorvel::ai

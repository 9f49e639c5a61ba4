#include "core/runtime.hpp"

namespace quorvel::core {
namespace {
constexpr std::size_t kMaxBlockingThreads = 32;
// Signals never block, so a few threads keep up with any burst.
constexpr std::size_t kMaxSignalThreads = 4;
}  // namespace

Runtime::Runtime()
    : blocking_("blocking", kMaxBlockingThreads),
      workers_("runtime", kMaxWorkerThreads),
      signals_("signals", kMaxSignalThreads) {}

Runtime::DeadlineGuard Runtime::cancel_after(const CancelToken& token, std::chrono::steady_clock::duration delay) {
  return DeadlineGuard(timers_, timers_.schedule(delay, [token] { token.cancel(); }));
}

}  // namespace quorvel::core

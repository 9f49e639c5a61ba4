/*
 * Blocks a thread in poll on the driver's socket and, when a token is given, on an eventfd that
 * the token's callback writes to. The constructor registers that callback, wait() turns whichever
 * event comes first into an outcome, and the destructor undoes both. Cancellation wins over a
 * ready socket.
 */
#include "db/network/socket_wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quorvel::db::network {

SocketWaiter::SocketWaiter(core::Deadline deadline, const core::CancelToken* cancel)
    : deadline_(deadline), cancel_(cancel) {
  if (cancel_ == nullptr) return;
  event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) return;
  // The callback captures a copy of the number, not the waiter itself.
  const int fd = event_fd_;
  registration_ = cancel_->on_cancel([fd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
  });
}

SocketWaiter::~SocketWaiter() {
  // Unregister first so the interrupt never writes to a closed descriptor.
  registration_ = core::CancelRegistration{};
  if (event_fd_ >= 0) ::close(event_fd_);
}

WaitOutcome SocketWaiter::wait(int fd, bool for_read, bool for_write, int extra_limit_ms) {
  limited_by_extra_ = false;
  for (;;) {
    if (cancelled()) return WaitOutcome::kCancelled;
    int timeout_ms = -1;
    if (const auto left = deadline_.remaining()) {
      if (left->count() == 0) return WaitOutcome::kTimedOut;
      // The added millisecond keeps poll from waking just before the deadline and spinning; the
      // cap keeps the value within an int, and a longer wait simply loops.
      timeout_ms = static_cast<int>(std::min<std::int64_t>(left->count() + 1, 1 << 30));
    }
    bool extra = false;
    if (extra_limit_ms >= 0 && (timeout_ms < 0 || extra_limit_ms < timeout_ms)) {
      timeout_ms = extra_limit_ms;
      extra = true;
    }
    // Without an eventfd (none could be made) a cancel is noticed within 50 ms.
    if (cancel_ != nullptr && event_fd_ < 0 && (timeout_ms < 0 || timeout_ms > 50)) timeout_ms = 50;
    pollfd fds[2] = {};
    fds[0].fd = fd;
    fds[0].events = static_cast<short>((for_read ? POLLIN : 0) | (for_write ? POLLOUT : 0));
    nfds_t count = 1;
    if (event_fd_ >= 0) {
      fds[1].fd = event_fd_;
      fds[1].events = POLLIN;
      count = 2;
    }
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::kReady;  // let the driver report the socket's error
    }
    if (count == 2 && fds[1].revents != 0) return WaitOutcome::kCancelled;
    if (ready > 0) return WaitOutcome::kReady;
    // When another limit ended the poll, the loop goes round and tests the token and deadline
    // again.
    if (extra) {
      limited_by_extra_ = true;
      return WaitOutcome::kTimedOut;
    }
  }
}

}  // namespace quorvel::db::network

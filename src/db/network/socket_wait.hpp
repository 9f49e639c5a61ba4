#pragma once
// Waiting on a driver's socket under a deadline and a cancellation token, for
// the non-blocking client libraries (libpq, MariaDB Connector/C). One waiter
// serves one operation: a cancel wakes the wait at once through an eventfd
// instead of a polling interval.

#include "core/cancel.hpp"

namespace quorvel::db::network {

enum class WaitOutcome { kReady, kTimedOut, kCancelled };

class SocketWaiter {
 public:
  // `cancel` may be null (no cancellation); it must outlive the waiter.
  SocketWaiter(core::Deadline deadline, const core::CancelToken* cancel);
  ~SocketWaiter();
  SocketWaiter(const SocketWaiter&) = delete;
  SocketWaiter& operator=(const SocketWaiter&) = delete;

  // Waits until `fd` is readable (or writable), the deadline passes or the
  // token is cancelled. `extra_limit_ms` (>= 0) caps the wait further, for
  // drivers that ask for their own time-out; a wait that ends by it gives
  // kTimedOut with `limited_by_extra()` true.
  WaitOutcome wait(int fd, bool for_read, bool for_write, int extra_limit_ms = -1);
  bool limited_by_extra() const { return limited_by_extra_; }

  bool cancelled() const { return cancel_ != nullptr && cancel_->is_cancelled(); }
  bool expired() const { return deadline_.expired(); }
  const core::Deadline& deadline() const { return deadline_; }

 private:
  core::Deadline deadline_;
  const core::CancelToken* cancel_;
  int event_fd_ = -1;
  bool limited_by_extra_ = false;
  core::CancelRegistration registration_{};
};

}  // namespace quorvel::db::network

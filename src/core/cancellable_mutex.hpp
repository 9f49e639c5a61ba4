#pragma once
// A mutex whose waiters give up when their cancel token fires, for a lock
// held across network exchanges (the cloud token refresh): a cancelled
// caller stops waiting at once while the holder's exchange goes on. Not for
// short critical sections; a std::mutex serves those.

#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/cancel.hpp"

namespace quorvel::core {

class CancellableMutex {
 public:
  // Waits for the mutex. True once the caller holds it; false when `cancel`
  // fired first (also when it had fired before the call), and the mutex is
  // then not held. Never throws.
  bool lock(const CancelToken& cancel);
  // Releases the mutex the caller holds and wakes the waiters.
  void unlock();

 private:
  std::mutex mutex_;  // guards held_
  std::condition_variable changed_;
  bool held_ = false;
};

// Holds a CancellableMutex from construction, when it was got before the
// cancel, until destruction. Movable, not copyable.
class CancellableLock {
 public:
  CancellableLock(CancellableMutex& mutex, const CancelToken& cancel)
      : mutex_(mutex.lock(cancel) ? &mutex : nullptr) {}
  CancellableLock(CancellableLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  CancellableLock& operator=(CancellableLock&&) = delete;
  CancellableLock(const CancellableLock&) = delete;
  CancellableLock& operator=(const CancellableLock&) = delete;
  ~CancellableLock() {
    if (mutex_) mutex_->unlock();
  }

  // False when the cancel came first: the mutex is not held.
  bool owns_lock() const { return mutex_ != nullptr; }

 private:
  CancellableMutex* mutex_;
};

}  // namespace quorvel::core

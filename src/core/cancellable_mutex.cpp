#include "core/cancellable_mutex.hpp"

namespace quorvel::core {

bool CancellableMutex::lock(const CancelToken& cancel) {
  if (cancel.is_cancelled()) return false;
  // Registered before `mutex_` is taken: the wake-up takes it too, and runs
  // at once when the cancel fires between the test above and this line.
  const CancelRegistration wake = cancel.on_cancel([this] {
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !held_ || cancel.is_cancelled(); });
  if (cancel.is_cancelled()) return false;
  held_ = true;
  return true;
}

void CancellableMutex::unlock() {
  {
    const std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

}  // namespace quorvel::core

#include "service_oauth/renewal_locks.hpp"

namespace quorvel::service_oauth {

TokenRenewalLocks::Hold::Hold(std::mutex& mutex, std::atomic<int>& callers) : callers_(callers) {
  callers_.fetch_add(1);
  try {
    lock_ = std::unique_lock(mutex);
  } catch (...) {
    callers_.fetch_sub(1);
    throw;
  }
}

TokenRenewalLocks::Hold::~Hold() {
  lock_.unlock();
  callers_.fetch_sub(1);
}

TokenRenewalLocks::Hold TokenRenewalLocks::hold(ServiceProvider provider) {
  const std::size_t index = index_of(provider);
  return Hold(mutexes_[index], callers_[index]);
}

int TokenRenewalLocks::callers_for_test(ServiceProvider provider) const { return callers_[index_of(provider)].load(); }

std::size_t TokenRenewalLocks::index_of(ServiceProvider provider) {
  return provider == ServiceProvider::kNeon ? 1 : 0;
}

}  // namespace quorvel::service_oauth

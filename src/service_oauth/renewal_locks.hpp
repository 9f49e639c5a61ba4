#pragma once
// One lock per service under which its token is renewed, so that requests
// finding the token due together send one renewal: a refresh token that the
// service rotates is spent once, and a good sign-in is not deleted because a
// second renewal sent the spent token.

#include <array>
#include <atomic>
#include <mutex>

#include "service_oauth/service_provider.hpp"

namespace quorvel::service_oauth {

class TokenRenewalLocks {
 public:
  // Holds the service's renewal lock until it is destroyed.
  class Hold {
   public:
    Hold(std::mutex& mutex, std::atomic<int>& callers);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    std::atomic<int>& callers_;
    std::unique_lock<std::mutex> lock_;
  };

  // Waits for and takes the lock of `provider`. It is held across the
  // renewal's request (at most the client's time-out), never longer.
  Hold hold(ServiceProvider provider);

  // How many callers hold or wait for the lock of `provider`.
  int callers_for_test(ServiceProvider provider) const;

 private:
  static std::size_t index_of(ServiceProvider provider);

  std::array<std::mutex, 2> mutexes_{};
  std::array<std::atomic<int>, 2> callers_{};
};

}  // namespace quorvel::service_oauth

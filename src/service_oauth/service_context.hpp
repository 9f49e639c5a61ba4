#pragma once
// What the outside-service sign-in keeps for the whole run: the services'
// hosts, the clocks it reads, the table of pending sign-ins and the renewal
// locks. One per application state; tests replace the hosts and clocks
// before the first command.

#include "core/clock.hpp"
#include "service_oauth/pending_sign_ins.hpp"
#include "service_oauth/renewal_locks.hpp"
#include "service_oauth/service_provider.hpp"

namespace quorvel::service_oauth {

struct ServiceOAuthContext {
  ServiceEndpoints endpoints{};
  // Token expiry is stored in Unix seconds of this clock.
  const core::Clock* wall_clock = &core::real_clock();
  // A pending sign-in's age is measured on this one.
  const SteadyClock* steady_clock = &real_steady_clock();
  PendingSignIns pending_sign_ins{};
  TokenRenewalLocks renewal_locks{};
};

}  // namespace quorvel::service_oauth

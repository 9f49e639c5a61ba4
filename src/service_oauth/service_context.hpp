#pragma once
// What the outside-service sign-in keeps for the whole run: the services'
// hosts, the clocks it reads and the table of pending sign-ins (renewals are
// serialised by the vault's token work). One per application state; tests
// replace the hosts and clocks before the first command.

#include "core/clock.hpp"
#include "service_oauth/pending_sign_ins.hpp"
#include "service_oauth/service_provider.hpp"

namespace quorvel::service_oauth {

struct ServiceOAuthContext {
  ServiceEndpoints endpoints{};
  // Token expiry is stored in Unix seconds of this clock.
  const core::Clock* wall_clock = &core::real_clock();
  // A pending sign-in's age is measured on this one.
  const core::SteadyClock* steady_clock = &core::real_steady_clock();
  PendingSignIns pending_sign_ins{};
};

}  // namespace quorvel::service_oauth

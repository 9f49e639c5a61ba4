#include "vault/token_renewals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace quorvel::vault {
namespace {

using namespace std::chrono_literals;

// Waits for `token` to fire; false when it has not after a minute.
bool fires(const core::CancelToken& token) { return !core::sleep_unless_cancelled(token, 1min); }

// A switch cancels the work in flight and returns only once it has let go;
// until the hold goes, no new work of any kind is taken on.
TEST(TokenRenewals, ASwitchCancelsAndAwaitsTheWorkInFlightAndRefusesNewWork) {
  TokenRenewals renewals;
  std::optional<TokenWork> renewal = renewals.renew("cloud-refresh-token", core::CancelToken());
  std::optional<TokenWork> use = renewals.use("neon", core::CancelToken());
  ASSERT_TRUE(renewal->held());
  ASSERT_TRUE(use->held());
  std::atomic<bool> switched = false;
  std::optional<TokenRenewals::SwitchHold> hold;
  std::thread switcher([&] {
    hold.emplace(renewals.cancel_and_hold());
    switched = true;
  });
  ASSERT_TRUE(fires(renewal->cancel()));
  ASSERT_TRUE(fires(use->cancel()));
  renewal.reset();
  EXPECT_FALSE(switched) << "the switch went on while work was still in flight";
  use.reset();
  switcher.join();
  EXPECT_TRUE(switched);
  EXPECT_FALSE(renewals.renew("cloud-refresh-token", core::CancelToken()).held());
  EXPECT_FALSE(renewals.use("neon", core::CancelToken()).held());
  hold.reset();
  EXPECT_TRUE(renewals.renew("cloud-refresh-token", core::CancelToken()).held());
  EXPECT_EQ(renewals.work_for_test("cloud-refresh-token"), 0u);
}

// Renewals of one entry take turns (a refresh token is spent once); a
// waiter gives up on its own cancel, and on a switch that begins; other
// entries and mere uses never wait.
TEST(TokenRenewals, RenewalsOfOneEntryTakeTurnsAndAWaiterGivesUpOnACancelOrASwitch) {
  TokenRenewals renewals;
  std::optional<TokenWork> first = renewals.renew("neon", core::CancelToken());
  ASSERT_TRUE(first->held());
  EXPECT_TRUE(renewals.renew("supabase", core::CancelToken()).held());
  EXPECT_TRUE(renewals.use("neon", core::CancelToken()).held());

  const core::CancelToken caller;
  std::thread waiter([&] { EXPECT_FALSE(renewals.renew("neon", caller).held()); });
  while (renewals.work_for_test("neon") < 2) std::this_thread::yield();
  caller.cancel();
  waiter.join();

  std::thread second([&] { EXPECT_FALSE(renewals.renew("neon", core::CancelToken()).held()); });
  while (renewals.work_for_test("neon") < 2) std::this_thread::yield();
  std::thread switcher([&] { const TokenRenewals::SwitchHold hold = renewals.cancel_and_hold(); });
  second.join();
  EXPECT_TRUE(fires(first->cancel()));
  // `first` still holds: the switch waits for it.
  EXPECT_EQ(renewals.work_for_test("neon"), 1u);
  first.reset();
  switcher.join();
}

}  // namespace
}  // namespace quorvel::vault

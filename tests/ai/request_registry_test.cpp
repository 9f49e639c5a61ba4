#include "ai/request_registry.hpp"

#include <gtest/gtest.h>

namespace quorvel::ai {
namespace {

using Clock = AiRequestRegistry::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Whether an early cancel of `id` is waiting shows in the token of the next
// registration; the probe unregisters again so it leaves nothing behind.
bool next_registration_is_cancelled(AiRequestRegistry& registry, const std::string& id, Clock::time_point now) {
  const RequestRegistration probe = registry.register_request(id, now);
  registry.unregister_request(id, probe.ticket);
  return probe.token.is_cancelled();
}

TEST(AiRequestRegistry, EarlyCancelFiresOnlyTheNextRegistrationWithinSixtySeconds) {
  AiRequestRegistry registry;
  const Clock::time_point t0 = Clock::now();
  registry.cancel_request("q", t0);
  const RequestRegistration first = registry.register_request("q", t0 + seconds(59) + milliseconds(900));
  EXPECT_TRUE(first.token.is_cancelled());
  EXPECT_EQ(first.ticket, 0U);
  // Consumed: a registration still inside the sixty seconds runs normally.
  EXPECT_FALSE(next_registration_is_cancelled(registry, "q", t0 + seconds(59) + milliseconds(950)));

  registry.cancel_request("late", t0);
  EXPECT_FALSE(next_registration_is_cancelled(registry, "late", t0 + seconds(60)));
}

TEST(AiRequestRegistry, CancelReachesTheRunningRequestOnce) {
  AiRequestRegistry registry;
  const RequestRegistration running = registry.register_request("q");
  const RequestRegistration other = registry.register_request("other");
  registry.cancel_request("q");
  EXPECT_TRUE(running.token.is_cancelled());
  EXPECT_FALSE(other.token.is_cancelled());
  // The cancel took the request out, so a second cancel waits for the next one.
  registry.cancel_request("q");
  EXPECT_TRUE(next_registration_is_cancelled(registry, "q", Clock::now()));
  EXPECT_FALSE(other.token.is_cancelled());
}

TEST(AiRequestRegistry, SecondRegistrationReplacesAndCancelsTheFirst) {
  AiRequestRegistry registry;
  const RequestRegistration first = registry.register_request("q");
  const RequestRegistration second = registry.register_request("q");
  EXPECT_TRUE(first.token.is_cancelled());
  EXPECT_FALSE(second.token.is_cancelled());
  EXPECT_NE(first.ticket, second.ticket);
  // The first run ending must not take the second one's registration with it.
  registry.unregister_request("q", first.ticket);
  registry.cancel_request("q");
  EXPECT_TRUE(second.token.is_cancelled());
}

TEST(AiRequestRegistry, CancelAfterUnregisterIsKeptForTheNextRegistration) {
  AiRequestRegistry registry;
  const RequestRegistration done = registry.register_request("q");
  registry.unregister_request("q", done.ticket);
  registry.cancel_request("q");
  EXPECT_FALSE(done.token.is_cancelled());
  EXPECT_TRUE(next_registration_is_cancelled(registry, "q", Clock::now()));
}

TEST(AiRequestRegistry, UnregisterDropsAWaitingEarlyCancel) {
  AiRequestRegistry registry;
  registry.cancel_request("q");
  registry.unregister_request("q", 0);
  EXPECT_FALSE(next_registration_is_cancelled(registry, "q", Clock::now()));
}

// The guard leaves the registry on every way out: a cancel after it is gone
// waits for the next registration instead of reaching a finished request.
TEST(RequestGuard, RegistersForItsLifetimeAndLeavesOnAnException) {
  AiRequestRegistry registry;
  try {
    const RequestGuard guard(registry, "q");
    throw std::runtime_error("the request fails");
  } catch (const std::runtime_error&) {
  }
  registry.cancel_request("q");
  EXPECT_TRUE(next_registration_is_cancelled(registry, "q", Clock::now()));
  {
    const RequestGuard guard(registry, "q");
    registry.cancel_request("q");
    EXPECT_TRUE(guard.token().is_cancelled());
  }
  EXPECT_FALSE(next_registration_is_cancelled(registry, "q", Clock::now()));

  const RequestGuard anonymous(registry, std::nullopt);
  registry.cancel_request("");
  EXPECT_FALSE(anonymous.token().is_cancelled());
}

}  // namespace
}  // namespace quorvel::ai

#include "ai/request_registry.hpp"

#include <gtest/gtest.h>

namespace quorvel::ai {
namespace {

using Clock = AiRequestRegistry::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(AiRequestRegistry, EarlyCancelFiresTheNextRegistrationWithinSixtySeconds) {
  AiRequestRegistry registry;
  const Clock::time_point t0 = Clock::now();
  registry.cancel_request("q", t0);
  const RequestRegistration first = registry.register_request("q", t0 + seconds(59) + milliseconds(900));
  EXPECT_TRUE(first.token.is_cancelled());
  EXPECT_FALSE(registry.has_early_cancel_for_test("q"));
  EXPECT_FALSE(registry.register_request("q", t0 + seconds(60)).token.is_cancelled());

  registry.cancel_request("late", t0);
  EXPECT_FALSE(registry.register_request("late", t0 + seconds(60)).token.is_cancelled());
}

TEST(AiRequestRegistry, CancelReachesTheRunningRequestOnce) {
  AiRequestRegistry registry;
  const RequestRegistration running = registry.register_request("q");
  registry.cancel_request("q");
  EXPECT_TRUE(running.token.is_cancelled());
  registry.cancel_request("q");
  EXPECT_TRUE(registry.has_early_cancel_for_test("q"));
}

TEST(AiRequestRegistry, SecondRegistrationReplacesAndCancelsTheFirst) {
  AiRequestRegistry registry;
  const RequestRegistration first = registry.register_request("q");
  const RequestRegistration second = registry.register_request("q");
  EXPECT_TRUE(first.token.is_cancelled());
  EXPECT_FALSE(second.token.is_cancelled());
  // The first run ending must not take the second one's token with it.
  registry.unregister_request("q", first.ticket);
  EXPECT_TRUE(registry.is_running_for_test("q"));
  registry.cancel_request("q");
  EXPECT_TRUE(second.token.is_cancelled());
}

TEST(AiRequestRegistry, CancelAfterUnregisterIsKeptAsEarlyCancel) {
  AiRequestRegistry registry;
  const RequestRegistration done = registry.register_request("q");
  registry.unregister_request("q", done.ticket);
  EXPECT_FALSE(done.token.is_cancelled());
  registry.cancel_request("q");
  EXPECT_TRUE(registry.has_early_cancel_for_test("q"));
  EXPECT_FALSE(registry.is_running_for_test(" q"));
}

}  // namespace
}  // namespace quorvel::ai

/*
 * Pins the text form of UTC time stamps, from a given time point and from a clock that the test
 * moves by hand.
 */
#include "core/time_stamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string_view>

#include "fakes/fake_clock.hpp"

namespace quorvel::core {
namespace {

TEST(TimeStamp, WritesUtcWithPlusZeroOffsetAndNeededFractionDigits) {
  using namespace std::chrono;
  const system_clock::time_point base{seconds(1'700'000'000)};
  struct Case {
    nanoseconds fraction;
    std::string_view text;
  };
  // Fraction digits come in groups of three, as many as the value needs: none, 3, 6 or 9.
  for (const Case& c : std::initializer_list<Case>{
           {nanoseconds(0), "2023-11-14T22:13:20+00:00"},
           {milliseconds(120), "2023-11-14T22:13:20.120+00:00"},
           {microseconds(1), "2023-11-14T22:13:20.000001+00:00"},
           {nanoseconds(5), "2023-11-14T22:13:20.000000005+00:00"},
       }) {
    // The cast brings the fraction to the clock's own tick; the row of 5 nanoseconds needs a tick
    // that fine.
    EXPECT_EQ(to_rfc3339_utc(base + duration_cast<system_clock::duration>(c.fraction)), c.text);
  }
}

TEST(TimeStamp, NowIsTheGivenClocksTime) {
  using namespace std::chrono;
  fakes::FakeClock clock(system_clock::time_point{seconds(1'700'000'000)});
  EXPECT_EQ(now_rfc3339_utc(clock), "2023-11-14T22:13:20+00:00");
  clock.advance(milliseconds(1'500));
  EXPECT_EQ(now_rfc3339_utc(clock), "2023-11-14T22:13:21.500+00:00");
}

}  // namespace
}  // namespace quorvel::core

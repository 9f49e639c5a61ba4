/*
 * Drives ProgressPace with a clock the test moves by hand, so the spacing is checked exactly and
 * without sleeping: each step advances the clock, then asks whether that statement of 500 is
 * reported.
 */
#include "sql_script/progress_pace.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::sql_script {
namespace {

using namespace std::chrono_literals;

TEST(ProgressPace, ReportsTheFirstStatementsTheLastAndThenOneInEachSpacing) {
  std::chrono::steady_clock::time_point now{1h};
  ProgressPace pace([&] { return now; });
  struct Step {
    std::chrono::milliseconds advance;
    std::uint32_t current;
    bool reported;
  };
  std::vector<Step> steps;
  for (std::uint32_t current = 1; current <= ProgressPace::kEachReportedUpTo; ++current) steps.push_back({0ms, current, true});
  steps.push_back({0ms, 101, false});
  steps.push_back({49ms, 102, false});
  steps.push_back({1ms, 103, true});  // 50 ms after the report of statement 100
  // The spacing now counts from the report of statement 103, only 10 ms ago, so this one is held
  // back.
  steps.push_back({10ms, 104, false});
  steps.push_back({0ms, 500, true});   // the last, however soon
  for (const Step& step : steps) {
    now += step.advance;
    EXPECT_EQ(pace.report(step.current, 500), step.reported) << step.current;
  }
}

}  // namespace
}  // namespace quorvel::sql_script

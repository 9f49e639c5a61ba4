#pragma once
// How often a running script reports progress. A message per statement costs
// as much as running a short statement, so past the first ones the messages
// are spaced in time; the first and the last statement are always reported,
// and every message carries its statement's exact number and the total.

#include <chrono>
#include <cstdint>
#include <functional>

namespace quorvel::sql_script {

class ProgressPace {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Statements up to this number are each reported.
  static constexpr std::uint32_t kEachReportedUpTo = 100;
  // Past them, at most one report in this time (the last statement aside).
  static constexpr std::chrono::milliseconds kSpacing{50};

  explicit ProgressPace(Clock clock = &std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // Whether statement `current` of `total` is reported; a yes counts as sent.
  bool report(std::uint32_t current, std::uint32_t total);

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point last_report_{};
};

}  // namespace quorvel::sql_script

/*
 * Spaces reports in time: a yes restarts the wait, while a refused call leaves last_report_
 * untouched.
 */
#include "sql_script/progress_pace.hpp"

namespace quorvel::sql_script {

bool ProgressPace::report(std::uint32_t current, std::uint32_t total) {
  const auto now = clock_();
  if (current > kEachReportedUpTo && current != total && now - last_report_ < kSpacing) return false;
  last_report_ = now;
  return true;
}

}  // namespace quorvel::sql_script

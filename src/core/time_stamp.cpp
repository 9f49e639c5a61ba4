/*
 * Formats a system clock time as UTC text, splitting it into whole seconds for the calendar fields
 * and nanoseconds for the fraction.
 */
#include "core/time_stamp.hpp"

#include <fmt/format.h>

#include <ctime>

namespace quorvel::core {

std::string to_rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
  // The cast rounds toward zero, so 0.25 s before 1970 gives 0 s and -250,000,000 ns; the borrow
  // below makes that -1 s and 750,000,000 ns, written 23:59:59.750.
  auto seconds_part = duration_cast<seconds>(since_epoch);
  auto nanos = (since_epoch - seconds_part).count();
  if (nanos < 0) {  // before 1970: borrow a second so the fraction stays positive
    seconds_part -= seconds(1);
    nanos += 1'000'000'000;
  }
  const std::time_t whole = seconds_part.count();
  std::tm utc{};
  gmtime_r(&whole, &utc);
  std::string fraction;
  if (nanos == 0) {
    fraction = "";
  } else if (nanos % 1'000'000 == 0) {
    // Zero padding keeps the place value: 5,000,000 ns becomes ".005".
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else {
    fraction = fmt::format(".{:09}", nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

std::string now_rfc3339_utc(const Clock& clock) { return to_rfc3339_utc(clock.now()); }

}  // namespace quorvel::core

#pragma once
// Time stamps as the back end writes them.

#include <chrono>
#include <string>

#include "core/clock.hpp"

namespace quorvel::core {

// RFC 3339 in UTC with the offset written "+00:00" (never "Z") and a fraction
// of a second of 3, 6 or 9 digits as needed, none when it is zero.
std::string to_rfc3339_utc(std::chrono::system_clock::time_point when);

// `to_rfc3339_utc` of `clock`'s current time.
std::string now_rfc3339_utc(const Clock& clock = real_clock());

}  // namespace quorvel::core

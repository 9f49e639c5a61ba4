#include "core/clock.hpp"

namespace quorvel::core {

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }

const Clock& real_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace quorvel::core

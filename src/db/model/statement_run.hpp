#pragma once
// What a statement run is given besides its SQL text and what an interactive
// run gives back: the progress hook, the session time zone, the cancellation
// token and the run's time-out. Shared by every engine's executors.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "db/model/query_result.hpp"

namespace quorvel::db {

// Called before a statement runs with its number from 1, the number of
// statements and the statement text. Must not throw; a failed delivery is the
// hook's own business.
using ProgressHook = std::function<void(std::uint32_t current, std::uint32_t total, std::string_view statement)>;

// One run of user SQL (`execute_sql_in_session`).
struct SessionRunRequest {
  // For the whole run; 0 counts as 1 second.
  std::uint32_t timeout_secs = 1;
  ProgressHook progress{};
  // PostgreSQL and MySQL apply it to the session for the run; the other
  // engines ignore it.
  std::optional<SessionTimeZone> time_zone{};
  // Cancelling stops the run: the engine interrupts the statement in flight
  // and fails with "Query cancelled" once the run has stopped.
  core::CancelToken cancel{};
};

// What an interactive run gives back.
struct SessionRunResult {
  QueryResult result{};
  // The zone the engine applied for the run (PostgreSQL and MySQL only).
  std::optional<std::string> session_time_zone{};
};

// The deadline length of a time-out in seconds: 0 counts as 1.
inline std::uint32_t effective_timeout_secs(std::uint32_t timeout_secs) {
  return timeout_secs == 0 ? 1 : timeout_secs;
}

// A deadline `timeout_secs` from now, 0 counting as 1.
inline core::Deadline timeout_deadline(std::uint32_t timeout_secs) {
  return core::Deadline::after(std::chrono::seconds(effective_timeout_secs(timeout_secs)));
}

}  // namespace quorvel::db

#pragma once
// Running a command's body as one task on the runtime's blocking pool (file,
// JSON and model work never runs on a command worker's own time) and
// waiting for its outcome (core/pooled_task.hpp). An exception that escapes
// the body is caught at the task's edge: an AppError passes unchanged,
// anything else becomes a Store error, so a failing body never ends the
// process.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/pooled_task.hpp"
#include "core/runtime.hpp"

namespace quorvel::commands {

// Runs `body` on the blocking pool and waits for it. A failure other than
// an AppError becomes AppError::store(`failure_text`) when given, else
// AppError::store("blocking task failed: {what}").
template <typename Body>
auto run_blocking_task(core::Runtime& runtime, Body body, std::optional<std::string> failure_text = std::nullopt)
    -> std::invoke_result_t<Body> {
  const core::TaskFailure failure = [failure_text = std::move(failure_text)](std::string_view what) {
    if (failure_text) return core::AppError::store(*failure_text);
    return core::AppError::store(what.empty() ? std::string("blocking task failed")
                                              : "blocking task failed: " + std::string(what));
  };
  return core::start_pooled_task(runtime.blocking_pool(), std::move(body), failure).get();
}

}  // namespace quorvel::commands

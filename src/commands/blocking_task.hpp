#pragma once
// Running a command's body as one task on the runtime's blocking pool (file,
// JSON and model work never runs on a command worker's own time) and
// handing its outcome back. An exception that escapes the body is caught at
// the task's edge: an AppError passes unchanged, anything else becomes a
// Store error, so a failing body never ends the process.

#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/app_error.hpp"
#include "core/runtime.hpp"

namespace quorvel::commands {

// Runs `body` on the blocking pool and waits for it. A failure other than
// an AppError becomes AppError::store(`failure_text`) when given, else
// AppError::store("blocking task failed: {what}").
template <typename Body>
auto run_blocking_task(core::Runtime& runtime, Body body, std::optional<std::string> failure_text = std::nullopt)
    -> std::invoke_result_t<Body> {
  using Result = std::invoke_result_t<Body>;
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> outcome = promise->get_future();
  runtime.spawn_blocking([promise, body = std::move(body), failure_text = std::move(failure_text)]() mutable {
    try {
      if constexpr (std::is_void_v<Result>) {
        body();
        promise->set_value();
      } else {
        promise->set_value(body());
      }
    } catch (const core::AppError&) {
      promise->set_exception(std::current_exception());
    } catch (const std::exception& error) {
      promise->set_exception(std::make_exception_ptr(
          core::AppError::store(failure_text ? *failure_text : std::string("blocking task failed: ") + error.what())));
    } catch (...) {
      promise->set_exception(std::make_exception_ptr(
          core::AppError::store(failure_text ? *failure_text : std::string("blocking task failed"))));
    }
  });
  return outcome.get();
}

}  // namespace quorvel::commands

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
#include <variant>

#include "core/app_error.hpp"
#include "core/runtime.hpp"

namespace quorvel::commands {

// Runs `body` on the blocking pool and waits for it. A failure other than
// an AppError becomes AppError::store(`failure_text`) when given, else
// AppError::store("blocking task failed: {what}").
//
// The outcome crosses back as a value (the result or a copy of the error),
// never as an exception_ptr: the exception object's reference count lives in
// the uninstrumented C++ runtime, so a thread checker cannot see that the
// pool thread frees the object only after the waiting thread has read it,
// and reports the error path of every task as a race.
template <typename Body>
auto run_blocking_task(core::Runtime& runtime, Body body, std::optional<std::string> failure_text = std::nullopt)
    -> std::invoke_result_t<Body> {
  using Result = std::invoke_result_t<Body>;
  using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
  using Outcome = std::variant<Value, core::AppError>;
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> outcome = promise->get_future();
  runtime.spawn_blocking([promise, body = std::move(body), failure_text = std::move(failure_text)]() mutable {
    const auto failure = [&](const std::string& detail) {
      return Outcome(std::in_place_index<1>, core::AppError::store(failure_text ? *failure_text : detail));
    };
    promise->set_value([&]() -> Outcome {
      try {
        if constexpr (std::is_void_v<Result>) {
          body();
          return Outcome(std::in_place_index<0>);
        } else {
          return Outcome(std::in_place_index<0>, body());
        }
      } catch (const core::AppError& error) {
        return Outcome(std::in_place_index<1>, error);
      } catch (const std::exception& error) {
        return failure(std::string("blocking task failed: ") + error.what());
      } catch (...) {
        return failure("blocking task failed");
      }
    }());
  });
  Outcome result = outcome.get();
  if (core::AppError* error = std::get_if<1>(&result)) throw std::move(*error);
  if constexpr (!std::is_void_v<Result>) return std::move(std::get<0>(result));
}

}  // namespace quorvel::commands

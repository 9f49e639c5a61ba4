#pragma once
// A task queued on a pool whose outcome the queuing thread waits for: its
// result, or the AppError it ended with. Not for work nobody waits for
// (TaskPool::post, Runtime::spawn).
//
// The outcome crosses back as a value (the result or a copy of the error),
// never as an exception_ptr: the exception object's reference count lives in
// the uninstrumented C++ runtime, so a thread checker cannot see that the
// pool thread frees the object only after the waiting thread has read it,
// and reports the error path of every task as a race.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/app_error.hpp"
#include "core/task_pool.hpp"

namespace quorvel::core {

// What a failure other than an AppError becomes, from its what() text (""
// for one that is not a std::exception).
using TaskFailure = std::function<AppError(std::string_view what)>;

// The default: Store "task failed: {what}", or "task failed".
inline AppError store_task_failure(std::string_view what) {
  return AppError::store(what.empty() ? std::string("task failed") : "task failed: " + std::string(what));
}

template <typename T>
class PooledTask {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Outcome = std::variant<Value, AppError>;

  struct State {
    std::mutex mutex;  // guards outcome
    std::condition_variable ended;
    std::optional<Outcome> outcome{};
  };

  explicit PooledTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Waits at most `wait` for the task to end; true once it has (get then
  // returns at once). The task runs on whatever the caller decides.
  bool wait_for(std::chrono::steady_clock::duration wait) {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, wait, [&] { return state_->outcome.has_value(); });
  }

  // Waits for the task to end: its result, or throws the AppError it ended
  // with. Call once.
  T get() {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->outcome.has_value(); });
    Outcome outcome = std::move(*state_->outcome);
    lock.unlock();
    if (AppError* error = std::get_if<1>(&outcome)) throw std::move(*error);
    if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(outcome));
  }

 private:
  std::shared_ptr<State> state_;
};

// Queues `body` on `pool` and returns its task at once. A failure of the
// body other than an AppError becomes `failure(what)`, so no exception
// leaves the pool thread.
template <typename Body>
auto start_pooled_task(TaskPool& pool, Body body, TaskFailure failure = store_task_failure)
    -> PooledTask<std::invoke_result_t<Body>> {
  using Task = PooledTask<std::invoke_result_t<Body>>;
  auto state = std::make_shared<typename Task::State>();
  pool.post([state, body = std::move(body), failure = std::move(failure)]() mutable {
    typename Task::Outcome outcome = [&]() -> typename Task::Outcome {
      try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
          body();
          return typename Task::Outcome(std::in_place_index<0>);
        } else {
          return typename Task::Outcome(std::in_place_index<0>, body());
        }
      } catch (const AppError& error) {
        return typename Task::Outcome(std::in_place_index<1>, error);
      } catch (const std::exception& error) {
        return typename Task::Outcome(std::in_place_index<1>, failure(error.what()));
      } catch (...) {
        return typename Task::Outcome(std::in_place_index<1>, failure(""));
      }
    }();
    {
      std::lock_guard lock(state->mutex);
      state->outcome = std::move(outcome);
    }
    state->ended.notify_all();
  });
  return Task(std::move(state));
}

}  // namespace quorvel::core

#pragma once
// The asynchronous runtime of the process: the worker pool for asynchronous
// commands, the blocking pool for store, file and model work, and timers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/cancel.hpp"
#include "core/task_pool.hpp"
#include "core/timers.hpp"

namespace quorvel::core {

// How many asynchronous commands run at once; later calls wait in order.
// Commands block in drivers while they run, so the worker pool is sized for
// many concurrent calls rather than for the number of cores.
inline constexpr std::size_t kMaxWorkerThreads = 64;

class Runtime {
 public:
  Runtime();

  // Runs `task` on a worker thread; the handle is not kept.
  void spawn(std::function<void()> task) { workers_.post(std::move(task)); }
  // Runs `task` on a thread kept apart from the workers, for short tasks
  // that only signal other work (cancels): queued behind the workers' long
  // calls, a cancel would come after the call it was meant to stop.
  void spawn_signal(std::function<void()> task) { signals_.post(std::move(task)); }
  // Runs `task` on the blocking pool.
  void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }

  // The pools themselves, for a task whose outcome the caller waits for
  // (core::start_pooled_task).
  TaskPool& worker_pool() { return workers_; }
  TaskPool& blocking_pool() { return blocking_; }

  TimerService& timers() { return timers_; }

  // Cancels `token` when `delay` has passed; the returned guard stops the
  // timer when the operation ends first.
  class DeadlineGuard {
   public:
    DeadlineGuard(TimerService& timers, std::uint64_t id) : timers_(&timers), id_(id) {}
    DeadlineGuard(DeadlineGuard&& other) noexcept : timers_(other.timers_), id_(other.id_) { other.timers_ = nullptr; }
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;
    ~DeadlineGuard() {
      if (timers_) timers_->cancel(id_);
    }

   private:
    TimerService* timers_;
    std::uint64_t id_;
  };
  [[nodiscard]] DeadlineGuard cancel_after(const CancelToken& token, std::chrono::steady_clock::duration delay);

  // Waits until no asynchronous command is queued or running.
  void wait_for_commands() {
    workers_.wait_idle();
    signals_.wait_idle();
  }

 private:
  // Declared first so they are destroyed last: tasks may still use timers.
  TimerService timers_;
  TaskPool blocking_;
  TaskPool workers_;
  TaskPool signals_;
};

}  // namespace quorvel::core

/*
 * Runs posted tasks on threads that post starts when too few are idle. Each thread loops in work,
 * taking tasks from the front of the queue under one mutex and running them with it released. The
 * destructor lets that loop drain the queue.
 */
#include "core/task_pool.hpp"

#include <exception>

#include "core/log.hpp"

namespace quorvel::core {

TaskPool::TaskPool(std::string name, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TaskPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // A notified thread counts as idle until it wakes, hence the comparison with the queue length:
  // with one idle thread, a second quick post sees two tasks and starts another.
  if (idle_threads_ < queue_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_threads_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    if (queue_.empty()) return;  // stopping with nothing left to do
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      log_line(name_, std::string("task failed: ") + error.what());
    } catch (...) {
      log_line(name_, "task failed with an unknown exception");
    }
    // Destroys the task's captures without the lock and before running_ drops, so wait_idle cannot
    // return while they are alive.
    task = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace quorvel::core

#pragma once
// A pool of threads that grows on demand up to a limit and keeps idle
// threads for reuse. Used for the asynchronous commands (any number may run
// at once, each may block in a driver) and for the blocking pool (store,
// file and model work).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::core {

class TaskPool {
 public:
  // `max_threads` bounds the threads; work beyond it waits in order.
  TaskPool(std::string name, std::size_t max_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Runs the queued work to the end, then joins every thread.
  ~TaskPool();

  // Queues `task`. A task must not throw; one that does is logged and
  // dropped. Thread-safe.
  void post(std::function<void()> task);

  // Blocks until nothing is queued or running.
  void wait_idle();

 private:
  void work();

  const std::string name_;
  const std::size_t max_threads_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_threads_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace quorvel::core

#include "core/timers.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace quorvel::core {

struct TimerService::Impl {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running =
      boost::asio::make_work_guard(io);
  std::mutex mutex;  // guards next_id, timers and thread
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<boost::asio::steady_timer>> timers;
  // Started by the first schedule: a thread started with the runtime costs
  // the process's start (its stack, its heap arena) before the first
  // answer, while the start-up's own timers are set only once the calls
  // waiting at start have their answers.
  std::thread thread;
};

TimerService::TimerService() : impl_(std::make_unique<Impl>()) {}

TimerService::~TimerService() {
  impl_->keep_running.reset();
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint64_t TimerService::schedule(std::chrono::steady_clock::duration delay, std::function<void()> callback) {
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->io, delay);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->thread.joinable()) impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
    id = impl_->next_id++;
    impl_->timers.emplace(id, timer);
  }
  timer->async_wait([impl = impl_.get(), id, timer, callback = std::move(callback)](const boost::system::error_code& error) {
    // A timer cancelled after it fell due may still complete without error
    // (its wait was already done when the cancel reached the timer thread):
    // the entry `cancel` removed is what decides.
    bool scheduled = false;
    {
      std::lock_guard lock(impl->mutex);
      scheduled = impl->timers.erase(id) == 1;
    }
    if (!error && scheduled) callback();
  });
  return id;
}

void TimerService::cancel(std::uint64_t id) {
  std::shared_ptr<boost::asio::steady_timer> timer;
  {
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->timers.find(id);
    if (found == impl_->timers.end()) return;
    timer = found->second;
    impl_->timers.erase(found);
  }
  // Cancelling runs on the timer thread, which owns the timer objects.
  boost::asio::post(impl_->io, [timer] { timer->cancel(); });
}

}  // namespace quorvel::core
